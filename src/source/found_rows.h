#pragma once
// What the list runs share: the duplicate test against the rows listed when
// the run began and those found since, and the batch of found rows that goes
// to the dialog at the screen's pace.
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include "convert/pst_search.h"

class FoundRows {
  public:
    explicit FoundRows(const QStringList& listed);

    // The row (listed or found) that holds `path` or another name of the same
    // file (a link, another spelling of the path); empty when none does.
    // Letter case counts: Archive.pst and archive.pst are two files.
    QString ListedName(const QString& path) const;
    // Adds `path` to the batch, unless it names a file listed or found
    // already; true when added.
    bool Add(const QString& path);

    bool HasBatch() const { return !m_batch.isEmpty(); }
    // True when what was found since the last batch should be shown now: the
    // first find at once, then at most every 50 ms, short enough to look live,
    // long enough that thousands of files cost a few events.
    bool Due() const;
    // The rows added since the last batch, in order; the next one starts.
    QStringList TakeBatch();

  private:
    corvalis::convert::PstFileSet m_files;
    QStringList m_batch;
    QElapsedTimer m_sinceSent;  // not started: nothing sent yet
};
