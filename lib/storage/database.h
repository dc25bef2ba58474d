#pragma once

#include "storage/parameterinfo.h"
#include "storage/reporttransaction.h"
#include "ulvex_export.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <expected>
#include <memory>
#include <spdlog/logger.h>

// The one gateway to parameters.db (read-only reference data) and personal.db
// (the frontend's persons, reports and results). Use only on the thread that
// first called instance(), until release().
class Database {
public:
    static Database& instance();
    // Closes both connections and ends the gateway, on the thread that used
    // it; the next instance() opens anew on its caller's thread. A session
    // calls this as its thread ends, so no connection outlives it.
    static void release();

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The queries by their long-standing names. Those on personal.db use the
    // file open now: the one opened at construction, or last asked for below.
    bool createNewReport(const QString& timeStamp, quint32 personId);
    QString reportId(const QString& timeStamp, quint32 personId);
    QStringList personValues(const QString& sql);
    QList<quint32> parameterIds(bool female);
    QList<ParameterInfo> parameters(bool female);
    bool insertResults(const QVariantList& values, const QVariantList& reportIds,
                       const QVariantList& parameterIds, const QVariantList& scales);
    bool runQuery(const QString& sql);

    QString currentReportId() const;
    void setCurrentReportId(const QString& id);

    // parameterIds and parameters, but a file that is missing or did not open,
    // or a failed query, is an error text rather than an empty list.
    std::expected<QList<quint32>, QString> readParameterIds(bool female);
    std::expected<QList<ParameterInfo>, QString> readParameters(bool female);

    // The nine texts of the person query on personal.db in `personalFolder`.
    QStringList personValues(const QString& personalFolder, const QString& sql);
    // A report is written as one unit to personal.db in `personalFolder`.
    std::expected<ReportTransaction, QString> beginReport(const QString& personalFolder);

    bool parametersOpen() const;
    // Whether personal.db in `personalFolder` is open (opened there if need be).
    bool personalOpen(const QString& personalFolder);
    static QString parametersRelativePath();

    // Closes both connections and opens the same files again.
    void reopen();

    // Closes and removes both connections for good; every later call fails
    // cleanly. Qt's connection registry goes with the application object, so
    // this runs before it: from the program's shutdown, and at the latest from
    // the application's destruction. Harmless when nothing was opened.
    ULVEX_EXPORT static void endAll();

private:
    friend std::default_delete<Database>;
    Database();
    ~Database();

    void openParametersDatabase();
    void openPersonalDatabase(const QString& directory);
    // personal.db in `directory`, opened there first when another file is open
    // (or the open one has been replaced); the reason when it is not open.
    std::expected<void, QString> usePersonal(const QString& directory);
    // The reason personal.db cannot be used as it is, if any.
    std::expected<void, QString> personalReady() const;
    // The file at personal.db's path is no longer the one open.
    bool personalReplaced();
    void end();

    std::shared_ptr<spdlog::logger> logger;
    QSqlDatabase parametersDb;
    QSqlDatabase personalDb;
    QString currentReportIdValue;
    // Folder of the personal.db the connection has open.
    QString personalDirOpened;
    bool ended = false;
};
