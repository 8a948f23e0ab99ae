#include "source/pst_list_ctrl.h"

#include <QHeaderView>

#include "ui/theme.h"

CPstListCtrl::CPstListCtrl(QWidget* parent) : QTableWidget(parent) {
    setColumnCount(1);
    setHorizontalHeaderLabels({QStringLiteral("File Name")});
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setSortIndicatorShown(false);
    setColumnWidth(0, 500);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(18);
    setSortingEnabled(false);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setIconSize(QSize(16, 16));
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A path too long for the column keeps its file name: it is cut in the middle.
    setTextElideMode(Qt::ElideMiddle);
    // Tab goes on to the next control; the arrow keys move between rows.
    setTabKeyNavigation(false);
}

int CPstListCtrl::GetItemCount() const {
    return rowCount();
}

QString CPstListCtrl::GetItemText(int row) const {
    const QTableWidgetItem* it = item(row, 0);
    return it ? it->text() : QString();
}

QStringList CPstListCtrl::GetAllPaths() const {
    QStringList paths;
    for (int row = 0; row < rowCount(); ++row) paths << GetItemText(row);
    return paths;
}

QTableWidgetItem* CPstListCtrl::NewItem(const QString& path) {
    static const QIcon rowIcon(
        corvalis::ui::LoadImage(QStringLiteral(":/corvalis/pst_file.svg"), QSize(16, 16)));
    auto* it = new QTableWidgetItem(rowIcon, path);
    it->setToolTip(path);  // the info tip: the whole path when the column cuts it
    return it;
}

void CPstListCtrl::InsertItem(int row, const QString& path) {
    insertRow(row);
    setItem(row, 0, NewItem(path));
}

void CPstListCtrl::AppendItems(const QStringList& paths, bool scrollToEnd) {
    if (paths.isEmpty()) return;
    const int first = rowCount();
    setRowCount(first + static_cast<int>(paths.size()));
    for (int i = 0; i < paths.size(); ++i) setItem(first + i, 0, NewItem(paths[i]));
    // Laid out first: the scroll range must already count the new rows.
    if (scrollToEnd) scrollToBottom();
}

void CPstListCtrl::DeleteItem(int row) {
    removeRow(row);
}

void CPstListCtrl::DeleteAllItems() {
    setRowCount(0);
}

int CPstListCtrl::GetFirstSelectedRow() const {
    for (int row = 0; row < rowCount(); ++row) {
        const QTableWidgetItem* it = item(row, 0);
        if (it && it->isSelected()) return row;
    }
    return -1;
}
