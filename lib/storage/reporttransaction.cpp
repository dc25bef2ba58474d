/*
 * Wraps one SQLite transaction on a Qt connection: the report is either committed or rolled back
 * when the object is destroyed. begin starts the transaction and returns an object with pending
 * set. commit clears pending only when it succeeds, and the destructor rolls back whatever is
 * still pending.
 */
#include "storage/reporttransaction.h"

#include "config/backendlogger.h"
#include "config/qtformatters.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <utility>

ReportTransaction::ReportTransaction(const QSqlDatabase& connection)
    : logger(backendLogger())
    , db(connection)
{
}

ReportTransaction::ReportTransaction(ReportTransaction&& other) noexcept
    : logger(std::move(other.logger))
    , db(other.db)
    , pending(std::exchange(other.pending, false))
{
}

std::expected<ReportTransaction, QString> ReportTransaction::begin(const QSqlDatabase& connection)
{
    QSqlDatabase db = connection;
    if (!db.transaction())
        return std::unexpected(db.lastError().text());
    return ReportTransaction(connection);
}

ReportTransaction::~ReportTransaction()
{
    if (pending)
        rollBack();
}

std::expected<void, QString> ReportTransaction::commit()
{
    if (!db.commit())
        return std::unexpected(db.lastError().text());
    pending = false;
    return {};
}

void ReportTransaction::rollBack()
{
    pending = false;
    if (db.isOpen() && db.rollback())
        return;
    // When the rollback fails, open tells whether SQLite still holds the transaction (logged as an
    // error) or has already ended it by itself.
    if (open(db))
        logger->error("Couldn't roll back the report: {}", db.lastError().text());
    else
        logger->warn("The database has already rolled back the report");
}

bool ReportTransaction::open(const QSqlDatabase& connection)
{
    if (!connection.isOpen() || !connection.driver())
        return false;
    auto* handle = static_cast<sqlite3*>(connection.driver()->handle().value<void*>());
    // sqlite3_get_autocommit returns 0 only while a transaction is open.
    return handle && sqlite3_get_autocommit(handle) == 0;
}
