#include "storage/reportrows.h"

#include "config/backendlogger.h"
#include "config/qtformatters.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString byRowid = QStringLiteral("SELECT id FROM Reports WHERE rowid = :rowid");
// A save writes its score (never 0 once written: at least 10000 minus the
// deductions, or it rolls back) and its Results in the same transaction, so an
// unscored row without Results is the one this save just inserted.
const QString byValues = QStringLiteral(
    "SELECT id FROM Reports WHERE personid = :id AND date = :timeStamp AND score = 0 "
    "AND NOT EXISTS (SELECT 1 FROM Results WHERE Results.reportid = Reports.id) LIMIT 2");

// As SQLite gives an integer as text: no sign, no leading zero, no blank.
bool isPositiveWhole(const QString& id)
{
    bool ok = false;
    const qlonglong number = id.toLongLong(&ok);
    return ok && number > 0 && QString::number(number) == id;
}

} // namespace

std::expected<QVariant, QString> ReportRows::insert(QSqlDatabase& db, const QString& timeStamp, quint32 personId)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO Reports (date, personid, score) VALUES (:timeStamp, :id, 0)"));
    query.bindValue(QStringLiteral(":timeStamp"), timeStamp);
    query.bindValue(QStringLiteral(":id"), personId);
    if (!query.exec())
        return std::unexpected(query.lastError().text());
    return query.lastInsertId();
}

std::expected<QString, QString> ReportRows::insertedId(QSqlDatabase& db, const QVariant& rowid,
                                                       const QString& timeStamp, quint32 personId)
{
    auto id = idByRowid(db, rowid);
    if (!id || id->isEmpty()) {
        backendLogger()->debug("Report id by rowid unavailable ({}), looking it up by its values",
                               id ? QStringLiteral("no row") : id.error());
        id = idByValues(db, timeStamp, personId);
    }
    // Results are filed under this id and the score is written by it: anything
    // but a positive whole number (NULL, 0, a text) could name another report or none.
    if (id && !id->isEmpty() && !isPositiveWhole(*id))
        return std::unexpected(QStringLiteral("the new report's id is %1, not a positive whole number").arg(*id));
    return id;
}

QString ReportRows::idText(const QVariant& value)
{
    return value.isNull() ? QStringLiteral("NULL") : value.toString();
}

std::expected<QString, QString> ReportRows::idByRowid(QSqlDatabase& db, const QVariant& rowid)
{
    // A table without rowids leaves no rowid of its own behind.
    if (!rowid.isValid())
        return std::unexpected(QStringLiteral("no rowid"));
    backendLogger()->debug("Saving - Reports query: {} ({})", byRowid, rowid.toLongLong());
    QSqlQuery query(db);
    query.prepare(byRowid);
    query.bindValue(QStringLiteral(":rowid"), rowid);
    if (!query.exec())
        return std::unexpected(query.lastError().text());
    return query.first() ? idText(query.value(0)) : QString();
}

std::expected<QString, QString> ReportRows::idByValues(QSqlDatabase& db, const QString& timeStamp,
                                                       quint32 personId)
{
    backendLogger()->debug("Saving - Reports query: {} ({}, {})", byValues, personId, timeStamp);
    QSqlQuery query(db);
    query.prepare(byValues);
    query.bindValue(QStringLiteral(":id"), personId);
    query.bindValue(QStringLiteral(":timeStamp"), timeStamp);
    if (!query.exec())
        return std::unexpected(query.lastError().text());
    if (!query.next())
        return QString();
    const QString id = idText(query.value(0));
    if (query.next())
        return std::unexpected(QStringLiteral("more than one unscored report of person %1 at %2")
                                   .arg(personId)
                                   .arg(timeStamp));
    return id;
}

std::expected<void, QString> ReportRows::setScore(QSqlDatabase& db, const QString& id, qint32 score)
{
    const QString statement = QStringLiteral("UPDATE Reports SET score = :score WHERE id = :id");
    backendLogger()->debug("Running query: {} ({}, {})", statement, score, id);
    QSqlQuery query(db);
    query.prepare(statement);
    query.bindValue(QStringLiteral(":score"), score);
    // A whole number goes as a number: it then matches an id column of any
    // type (SQLite converts it for text columns, not the other way round).
    bool numeric = false;
    const qlonglong number = id.toLongLong(&numeric);
    if (numeric && QString::number(number) == id)
        query.bindValue(QStringLiteral(":id"), number);
    else
        query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec())
        return std::unexpected(query.lastError().text());
    if (query.numRowsAffected() != 1)
        return std::unexpected(QStringLiteral("%1 rows carry report id %2").arg(query.numRowsAffected()).arg(id));
    return {};
}

std::expected<void, QString> ReportRows::insertResults(QSqlDatabase& db, const QVariantList& values,
                                                       const QVariantList& reportIds,
                                                       const QVariantList& parameterIds,
                                                       const QVariantList& scales)
{
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral(
            "insert into Results (value, reportid, parameterid, scale) values (?, ?, ?, ?)")))
        return std::unexpected(query.lastError().text());
    query.addBindValue(values);
    query.addBindValue(reportIds);
    query.addBindValue(parameterIds);
    query.addBindValue(scales);
    if (!query.execBatch())
        return std::unexpected(query.lastError().text());
    return {};
}
