#pragma once
// The PST list of the main dialog: one column, "File Name", holding each PST
// file's full path. The readers are safe to call from a worker thread: they run
// on the GUI thread and wait for the answer.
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

    // GUI thread only.
    void InsertItem(int row, const QString& path);
    void DeleteItem(int row);
    void DeleteAllItems();
    // Index of the first selected row, -1 when none is selected.
    int GetFirstSelectedRow() const;

  private:
    template <class F>
    auto OnGuiThread(F f) const;
};
