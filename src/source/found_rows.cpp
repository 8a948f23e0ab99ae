/*
 * Holds one list run's duplicate test and pending batch: the constructor seeds the set with the
 * rows listed at the start, Add puts each find into that same set so later finds are tested
 * against it too, and TakeBatch restarts the clock that Due reads.
 */
#include "source/found_rows.h"

#include <QFile>
#include <utility>

namespace {

// Paths are compared in their local encoding, the names the file system sees.
std::string ToLocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

constexpr qint64 kBatchPeriodMs = 50;

}  // namespace

FoundRows::FoundRows(const QStringList& listed) {
    for (const QString& path : listed) m_files.insert(ToLocalPath(path));
}

QString FoundRows::ListedName(const QString& path) const {
    return QFile::decodeName(QByteArray::fromStdString(m_files.find(ToLocalPath(path))));
}

bool FoundRows::Add(const QString& path) {
    if (!m_files.insert(ToLocalPath(path))) return false;
    m_batch << path;
    return true;
}

bool FoundRows::Due() const {
    return !m_sinceSent.isValid() || m_sinceSent.elapsed() >= kBatchPeriodMs;
}

QStringList FoundRows::TakeBatch() {
    m_sinceSent.start();
    return std::exchange(m_batch, {});
}
