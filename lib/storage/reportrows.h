#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <expected>

// The rows of the report being written: its Reports row, whatever shape the
// frontend gave the table (`id` need not be the rowid, and the table may have
// no rowid), and its Results.
class ReportRows {
public:
    // Inserts the Reports row with score 0; the value is the rowid SQLite gave
    // it, invalid for a table without rowids.
    static std::expected<QVariant, QString> insert(QSqlDatabase& db, const QString& timeStamp, quint32 personId);
    // Id of the row just inserted with these values. Read by its rowid; a table
    // without rowids (or a rowid that finds nothing) falls back to the values:
    // the one row of that person and time stamp whose score and Results are not
    // written yet. An error text when the id cannot be told for certain or is
    // not a positive whole number.
    static std::expected<QString, QString> insertedId(QSqlDatabase& db, const QVariant& rowid,
                                                      const QString& timeStamp, quint32 personId);
    // Writes the score of report `id`; the id is bound, never part of the text.
    static std::expected<void, QString> setScore(QSqlDatabase& db, const QString& id, qint32 score);
    // One Results row per entry of the four lists (all of one length), as one
    // batch of one prepared statement.
    static std::expected<void, QString> insertResults(QSqlDatabase& db, const QVariantList& values,
                                                      const QVariantList& reportIds,
                                                      const QVariantList& parameterIds,
                                                      const QVariantList& scales);

private:
    // A NULL id reads as the text NULL, not as 0.
    static QString idText(const QVariant& value);
    static std::expected<QString, QString> idByRowid(QSqlDatabase& db, const QVariant& rowid);
    static std::expected<QString, QString> idByValues(QSqlDatabase& db, const QString& timeStamp,
                                                      quint32 personId);
};
