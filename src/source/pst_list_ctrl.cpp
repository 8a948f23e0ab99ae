#include "source/pst_list_ctrl.h"

#include <QHeaderView>
#include <QThread>

#include "ui/gui_thread.h"
#include "ui/theme.h"

template <class F>
auto CPstListCtrl::OnGuiThread(F f) const {
    return corvalis::ui::CallOnGuiThread(const_cast<CPstListCtrl*>(this), f);
}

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
}

int CPstListCtrl::GetItemCount() const {
    return OnGuiThread([this] { return rowCount(); });
}

QString CPstListCtrl::GetItemText(int row) const {
    return OnGuiThread([this, row] {
        const QTableWidgetItem* it = item(row, 0);
        return it ? it->text() : QString();
    });
}

QStringList CPstListCtrl::GetAllPaths() const {
    return OnGuiThread([this] {
        QStringList paths;
        for (int row = 0; row < rowCount(); ++row) {
            const QTableWidgetItem* it = item(row, 0);
            paths << (it ? it->text() : QString());
        }
        return paths;
    });
}

void CPstListCtrl::InsertItem(int row, const QString& path) {
    static const QIcon rowIcon(
        corvalis::ui::LoadImage(QStringLiteral(":/corvalis/pst_file.svg"), QSize(16, 16)));
    insertRow(row);
    auto* it = new QTableWidgetItem(rowIcon, path);
    it->setToolTip(path);  // the info tip: the whole path when the column cuts it
    setItem(row, 0, it);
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
