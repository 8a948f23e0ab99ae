#pragma once
// The PST list of the main dialog: one column, "File Name", holding each PST
// file's full path. GUI thread only: workers tell the dialog what to add.
#include <QString>
#include <QStringList>
#include <QTableWidget>

class CPstListCtrl : public QTableWidget {
    Q_OBJECT
  public:
    explicit CPstListCtrl(QWidget* parent = nullptr);

    int GetItemCount() const;
    QString GetItemText(int row) const;
    // All paths in row order.
    QStringList GetAllPaths() const;

    void InsertItem(int row, const QString& path);
    // Appends a row for each path, in order; with `scrollToEnd`, scrolls the
    // list so that its last row is entirely visible.
    void AppendItems(const QStringList& paths, bool scrollToEnd);
    void DeleteItem(int row);
    void DeleteAllItems();
    // Index of the first selected row, -1 when none is selected.
    int GetFirstSelectedRow() const;

  private:
    static QTableWidgetItem* NewItem(const QString& path);
};
