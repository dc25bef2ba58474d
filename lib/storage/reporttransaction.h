#pragma once

#include <QSqlDatabase>
#include <QString>
#include <expected>
#include <memory>
#include <spdlog/logger.h>

// The one unit in which a report is written to personal.db: whatever has not
// been committed when it goes out of scope is rolled back, so every early
// return of a write leaves nothing behind.
class ReportTransaction {
public:
    // Begins on `connection`, which must be open.
    static std::expected<ReportTransaction, QString> begin(const QSqlDatabase& connection);

    ReportTransaction(ReportTransaction&& other) noexcept;
    ReportTransaction(const ReportTransaction&) = delete;
    ReportTransaction& operator=(const ReportTransaction&) = delete;
    ReportTransaction& operator=(ReportTransaction&&) = delete;
    ~ReportTransaction();

    QSqlDatabase& connection() { return db; }
    // Kept open (and rolled back at the end of scope) when the commit fails.
    std::expected<void, QString> commit();

    // Whether SQLite has a transaction open on `connection` right now: some
    // failed writes (a full disk) end it by themselves.
    static bool open(const QSqlDatabase& connection);

private:
    explicit ReportTransaction(const QSqlDatabase& connection);
    void rollBack();

    std::shared_ptr<spdlog::logger> logger;
    QSqlDatabase db;
    bool pending = true;
};
