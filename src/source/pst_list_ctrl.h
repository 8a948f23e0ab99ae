#pragma once
// The PST list of the main dialog: one column, "File Name", holding each PST
// file's full path. GUI thread only: workers reach it through their host's
// calls.
#include <QString>
#include <QStringList>
#include <QTableWidget>

#include "convert/pst_search.h"

class CPstListCtrl : public QTableWidget {
    Q_OBJECT
  public:
    explicit CPstListCtrl(QWidget* parent = nullptr);
    ~CPstListCtrl() override;

    int GetItemCount() const;
    QString GetItemText(int row) const;
    // All paths in row order.
    QStringList GetAllPaths() const;

    void InsertItem(int row, const QString& path);
    // Appends a row for each path, in order, and scrolls the list so that its
    // last row is entirely visible.
    void AppendItems(const QStringList& paths);
    void DeleteItem(int row);
    void DeleteAllItems();
    // Index of the first selected row, -1 when none is selected.
    int GetFirstSelectedRow() const;
    // The text of the row that holds `path` or another name of the same file
    // (a link, another spelling of the path); empty when none does. Letter
    // case counts.
    QString ListedName(const QString& path) const;

  private:
    QTableWidgetItem* NewItem(const QString& path) const;

    // The files of the rows, rebuilt when rows have gone.
    mutable corvalis::convert::PstFileSet m_files;
    mutable bool m_filesStale = false;
};
