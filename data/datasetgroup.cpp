// Datasets opened together: their statements go to the engine at once, so a
// server answers them all for one wait (a cursor move's three detail grids).
#include "data/dataset.h"

#include "data/dberror.h"
#include "data/packedrows.h"

void Dataset::openTogether(const QList<Dataset*>& sets, int* failedAt)
{
    if (sets.isEmpty())
        return;
    try {
        Engine& e = sets.front()->connected();
        std::vector<QString> texts;
        texts.reserve(size_t(sets.size()));
        std::vector<bool> identityFirst;
        for (Dataset* d : sets) {
            texts.push_back(d->withRowIdentity(e));
            identityFirst.push_back(d->m_hasRowid);
        }
        std::vector<SqlStatement> statements;
        statements.reserve(texts.size());
        for (qsizetype k = 0; k < sets.size(); ++k)
            statements.push_back(SqlStatement{texts[size_t(k)], sets[k]->m_params, sets[k]->m_named});
        std::vector<Snapshot> got = e.openTogether(statements, identityFirst, failedAt);
        // Each dataset takes its rows as open() would have given them.
        for (qsizetype k = 0; k < sets.size(); ++k) {
            Dataset& d = *sets[k];
            Snapshot& s = got[size_t(k)];
            for (FieldDef& f : s.fields)
                f.readOnly = f.autoNumber || f.table.isEmpty() ||
                             (!d.m_updateTable.isEmpty() && f.table.compare(d.m_updateTable, Qt::CaseInsensitive) != 0);
            const int stored = int(s.fields.size());
            d.takeRows(std::move(s.fields), std::move(s.rows), stored, std::move(s.arena));
        }
    } catch (...) {
        for (Dataset* d : sets)
            d->close();
        throw;
    }
}
