/*
 * Keeps one process-wide gateway to two SQLCipher connections: the unnamed default one for
 * parameters.db and the "personal" one for personal.db, both opened with the same passphrase and
 * connect options. Construction registers the driver, adds both connections and opens them, taking
 * personal.db's folder from Settings. Every personal.db query first passes usePersonal or
 * personalReady, which reopen the file when another folder is asked for or the open file was
 * replaced (never during an open report transaction), or turn a closed or ended connection into an
 * error. end() closes and unregisters both connections. endAll() also blocks any later Database
 * from opening, and runs at the latest when the application object goes.
 */
#include "storage/database.h"

#include "config/backendlogger.h"
#include "config/qtformatters.h"
#include "platform/sqlcipher/sqlcipherdriver.h"
#include "storage/passphrase.h"
#include "storage/personalfolder.h"
#include "storage/reportrows.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlDriver>
#include <QVariant>
#include <atomic>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

namespace {

// Only personal.db gets a named connection; parameters.db uses Qt's default connection, which
// end() removes by QSqlDatabase::defaultConnection.
const QString personalConnection = QStringLiteral("personal");
const QString cipherOptions = QStringLiteral("QSQLITE_USE_CIPHER=sqlcipher;SQLCIPHER_LEGACY=3");

// Organ groups left out of a person's parameters: 16 and 28 for men, 17 and 18 for women.
quint32 excludedGroup1(bool female)
{
    return 16U + (female ? 1U : 0U);
}

quint32 excludedGroup2(bool female)
{
    return female ? 18U : 28U;
}

// Shared tail of both parameter queries: callers prepend their SELECT list and bind :id1 and :id2
// from the two helpers above, so female=true excludes groups 17 and 18 and female=false excludes
// 16 and 28.
const char* joinedParameters = " FROM OrganGroups INNER JOIN Parameters on OrganGroups.id = "
                               "Parameters.organid WHERE OrganGroups.id != :id1 and "
                               "OrganGroups.id != :id2";

} // namespace

namespace {
// Function-local static, built on first use and shared by instance() and release(); resetting it
// runs ~Database, which calls end().
std::unique_ptr<Database>& gateway()
{
    static std::unique_ptr<Database> current;
    return current;
}
// Set once access has ended for good; a Database made after that opens nothing.
std::atomic<bool> accessEnded = false;
} // namespace

Database& Database::instance()
{
    std::unique_ptr<Database>& current = gateway();
    // Created lazily, so after release() the next call builds a fresh Database; if accessEnded is
    // set, that one opens nothing.
    if (!current)
        current.reset(new Database());
    return *current;
}

void Database::release()
{
    gateway().reset();
}

Database::Database()
    : logger(backendLogger())
{
    // With no application object, or after endAll, the instance stays ended: every personal.db
    // query fails through personalReady, and parameter reads find parametersDb closed.
    if (accessEnded || !QCoreApplication::instance()) {
        ended = true;
        return;
    }
    // A backstop: whatever is still open ends before the application object.
    static const bool endsWithTheApplication = [] {
        // The static initializer runs once per process, so the routine is registered only once,
        // however many times release() and instance() rebuild the gateway.
        qAddPostRoutine(&Database::endAll);
        return true;
    }();
    Q_UNUSED(endsWithTheApplication);
    // Must precede addDatabase, which looks the driver up by its name.
    SqlCipherDriver::registerDriver();
    logger->debug("Supported SQL drivers: {}", QSqlDatabase::drivers().join(QStringLiteral(", ")));
    parametersDb = QSqlDatabase::addDatabase(QString::fromLatin1(SqlCipherDriver::driverName));
    personalDb = QSqlDatabase::addDatabase(QString::fromLatin1(SqlCipherDriver::driverName),
                                           personalConnection);
    openParametersDatabase();
    // The only place the folder comes from Settings; later calls pass their own folder to
    // usePersonal.
    openPersonalDatabase(PersonalFolder::fromSettings());
}

Database::~Database()
{
    end();
}

void Database::endAll()
{
    accessEnded = true;
    release();
}

void Database::end()
{
    // Idempotent, because endAll, release and the destructor can each reach it.
    if (ended)
        return;
    ended = true;
    parametersDb.close();
    personalDb.close();
    // Drops this object's handles before removeDatabase, since Qt warns when it removes a
    // connection that a QSqlDatabase still refers to.
    parametersDb = QSqlDatabase();
    personalDb = QSqlDatabase();
    // Without the application the registry is gone (Qt 6.6 and later warn).
    if (QCoreApplication::instance()) {
        QSqlDatabase::removeDatabase(QString::fromLatin1(QSqlDatabase::defaultConnection));
        QSqlDatabase::removeDatabase(personalConnection);
    }
}

QString Database::parametersRelativePath()
{
    // Relative, so it resolves against the current working directory, three levels up and then
    // into data/common.
    return QStringLiteral("../../../data/common/parameters.db");
}

void Database::openParametersDatabase()
{
    const QString password = Passphrase::build();
    const QString path = parametersRelativePath();
    // A missing file leaves the connection closed; readParameterIds and readParameters then report
    // "parameters.db is not open".
    if (!QFileInfo::exists(path)) {
        logger->info("Couldn't find db file at {}", path);
        return;
    }
    logger->debug("Opening static database file: {}", path);
    parametersDb.setDatabaseName(path);
    parametersDb.setPassword(password);
    parametersDb.setConnectOptions(cipherOptions);
    if (parametersDb.open()) {
        QSqlQuery pragma(parametersDb);
        pragma.exec(QStringLiteral("PRAGMA foreign_keys=off;"));
        if (pragma.size() != 0)
            logger->info("Parameters database has been opened successfully");
    } else {
        logger->error("Couldn't open the parameters.db");
        logger->error("{}", parametersDb.lastError().text());
    }
}

void Database::openPersonalDatabase(const QString& directory)
{
    const QString password = Passphrase::build();
    // Recorded before opening, so a failed open still remembers the folder that usePersonal
    // compares against and that reopen() tries again.
    personalDirOpened = directory;
    const QString file = personalDirOpened + QStringLiteral("/personal.db");
    logger->debug("Opening personal database file: {}", QFileInfo(file).absoluteFilePath());
    logger->trace("personal.db exists: {}", QFileInfo::exists(file));
    personalDb.setDatabaseName(file);
    personalDb.setPassword(password);
    personalDb.setConnectOptions(cipherOptions);
    // On failure personalDb stays closed, and personalReady answers "personal.db is not open".
    if (personalDb.open()) {
        QSqlQuery pragma(personalDb);
        pragma.exec(QStringLiteral("PRAGMA foreign_keys=off;"));
        if (pragma.size() != 0) {
            logger->info("Database (dynamic) has been opened successfully");
        } else {
            logger->trace("Database (dynamic) running PRAGMA was unsuccessful.");
            logger->error("Database (dynamic) has not been opened");
        }
    } else {
        logger->error("Couldn't open the personal.db");
        logger->error("{}", personalDb.lastError().text());
    }
}

std::expected<void, QString> Database::usePersonal(const QString& directory)
{
    // After end() nothing reopens; personalReady returns the "access has ended" error.
    if (ended)
        return personalReady();
    // A report being written keeps its file, whatever is asked meanwhile.
    if (!ReportTransaction::open(personalDb)) {
        // Reopens for a different folder, or for the same folder when the file on disk is no
        // longer the one open; otherwise the current connection is kept.
        bool reopenHere = true;
        if (directory != personalDirOpened)
            logger->info("Personal database directory changed to {}, re-opening", directory);
        else if (personalReplaced())
            logger->warn("personal.db in {} is no longer the file that was opened, re-opening", directory);
        else
            reopenHere = false;
        if (reopenHere) {
            personalDb.close();
            openPersonalDatabase(directory);
        }
    }
    return personalReady();
}

bool Database::personalReplaced()
{
    // A restore or a sync tool may put another file in its place; writes to
    // the one still open would fail (it is gone) or be lost. A file simply
    // deleted is not recreated empty here.
    if (!personalDb.isOpen() || !personalDb.driver()
        || !QFileInfo::exists(personalDirOpened + QStringLiteral("/personal.db")))
        return false;
    // The driver hands its sqlite3 connection out as a void* inside the QVariant.
    auto* handle = static_cast<sqlite3*>(personalDb.driver()->handle().value<void*>());
    int moved = 0;
    // SQLITE_FCNTL_HAS_MOVED sets moved to nonzero when the open file was unlinked or renamed; a
    // failed file_control counts as not moved.
    return handle && sqlite3_file_control(handle, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK
        && moved != 0;
}

void Database::reopen()
{
    if (ended)
        return;
    parametersDb.close();
    personalDb.close();
    openParametersDatabase();
    openPersonalDatabase(personalDirOpened);
}

bool Database::parametersOpen() const
{
    return parametersDb.isOpen();
}

bool Database::personalOpen(const QString& personalFolder)
{
    // May close and reopen personal.db as a side effect.
    return usePersonal(personalFolder).has_value();
}

std::expected<void, QString> Database::personalReady() const
{
    if (ended)
        return std::unexpected(QStringLiteral("database access has ended"));
    // Qt warns on every statement against a closed connection; answer here instead.
    if (!personalDb.isOpen())
        return std::unexpected(QStringLiteral("personal.db is not open"));
    return {};
}

std::expected<ReportTransaction, QString> Database::beginReport(const QString& personalFolder)
{
    // Any folder switch or reopen happens before the transaction starts, so the transaction runs
    // on the file for personalFolder.
    if (const auto ready = usePersonal(personalFolder); !ready)
        return std::unexpected(ready.error());
    return ReportTransaction::begin(personalDb);
}

QStringList Database::personValues(const QString& personalFolder, const QString& sql)
{
    // Nine empty texts keep callers' fixed indexing when the file cannot be used.
    if (!usePersonal(personalFolder))
        return QStringList(9, QString());
    QSqlQuery query(personalDb);
    // Only the first row is read; a failed statement or an empty result gives nine empty texts,
    // and columns past the result's width also come back empty.
    const bool found = query.exec(sql) && query.first();
    QStringList values;
    for (int i = 0; i < 9; ++i)
        values << (found ? query.value(i).toString() : QString());
    return values;
}

QStringList Database::personValues(const QString& sql)
{
    // Passing the folder already open means usePersonal reopens only when the file was replaced.
    return personValues(personalDirOpened, sql);
}

bool Database::createNewReport(const QString& timeStamp, quint32 personId)
{
    // Checks personalReady, not usePersonal, so it never switches folders; ReportRows::insert
    // writes the row with score 0.
    return personalReady() && ReportRows::insert(personalDb, timeStamp, personId).has_value();
}

QString Database::reportId(const QString& timeStamp, quint32 personId)
{
    if (!personalReady())
        return QString();
    QSqlQuery query(personalDb);
    // When several reports share personid and date, the first row the query returns is used.
    query.prepare(QStringLiteral("SELECT id FROM Reports WHERE personid=:id and date=:timeStamp"));
    query.bindValue(QStringLiteral(":timeStamp"), timeStamp);
    query.bindValue(QStringLiteral(":id"), personId);
    if (query.exec() && query.first())
        return query.value(0).toString();
    return QString();
}

QList<quint32> Database::parameterIds(bool female)
{
    // value_or turns any error into an empty list; readParameterIds has already logged it.
    return readParameterIds(female).value_or(QList<quint32>());
}

QList<ParameterInfo> Database::parameters(bool female)
{
    return readParameters(female).value_or(QList<ParameterInfo>());
}

std::expected<QList<quint32>, QString> Database::readParameterIds(bool female)
{
    // A query on a connection that is not there would fall back to Qt's default one.
    if (!parametersDb.isOpen()) {
        logger->error("Couldn't get parameter ids from parameters database.");
        return std::unexpected(QStringLiteral("parameters.db is not open"));
    }
    QSqlQuery query(parametersDb);
    query.prepare(QStringLiteral("SELECT Parameters.id") + QLatin1String(joinedParameters));
    query.bindValue(QStringLiteral(":id1"), excludedGroup1(female));
    query.bindValue(QStringLiteral(":id2"), excludedGroup2(female));
    if (!query.exec()) {
        logger->error("Couldn't get parameter ids from parameters database.");
        return std::unexpected(query.lastError().text());
    }
    QList<quint32> ids;
    while (query.next())
        ids << query.value(0).toUInt();
    // A read that stops early (a page that cannot be decrypted) is no empty table.
    if (query.lastError().isValid())
        return std::unexpected(query.lastError().text());
    return ids;
}

std::expected<QList<ParameterInfo>, QString> Database::readParameters(bool female)
{
    if (!parametersDb.isOpen()) {
        logger->error("Couldn't get parameters from parameters database.");
        return std::unexpected(QStringLiteral("parameters.db is not open"));
    }
    QSqlQuery query(parametersDb);
    query.prepare(QStringLiteral("SELECT Parameters.id, Parameters.min, Parameters.max, "
                                 "OrganGroups.name_en, OrganGroups.id")
                  + QLatin1String(joinedParameters));
    query.bindValue(QStringLiteral(":id1"), excludedGroup1(female));
    query.bindValue(QStringLiteral(":id2"), excludedGroup2(female));
    if (!query.exec()) {
        logger->error("Couldn't get parameters from parameters database.");
        return std::unexpected(query.lastError().text());
    }
    QList<ParameterInfo> list;
    while (query.next()) {
        // Column order follows the SELECT list: parameter id, min, max, the group's English name,
        // and the group id.
        list.append(ParameterInfo{query.value(0).toUInt(), query.value(1).toFloat(),
                                  query.value(2).toFloat(), query.value(3).toString(),
                                  query.value(4).toUInt()});
    }
    if (query.lastError().isValid())
        return std::unexpected(query.lastError().text());
    return list;
}

bool Database::insertResults(const QVariantList& values, const QVariantList& reportIds,
                             const QVariantList& parameterIds, const QVariantList& scales)
{
    const qsizetype rows = values.size();
    // execBatch writes one row per index, so the four lists must have equal length; for example, 3
    // values with 2 report ids are rejected before the database is touched.
    if (reportIds.size() != rows || parameterIds.size() != rows || scales.size() != rows) {
        logger->error("Result lists differ in length: {}, {}, {}, {}", rows, reportIds.size(),
                      parameterIds.size(), scales.size());
        return false;
    }
    return personalReady() && ReportRows::insertResults(personalDb, values, reportIds, parameterIds, scales).has_value();
}

bool Database::runQuery(const QString& sql)
{
    // The statement is logged even when personal.db turns out to be unusable.
    logger->debug("Running query: {}", sql);
    if (!personalReady())
        return false;
    QSqlQuery query(personalDb);
    // Runs any statement text; rows it returns are discarded, and only success is reported.
    return query.exec(sql);
}

QString Database::currentReportId() const
{
    // Held only in memory: it is not written to either database and is lost when release()
    // destroys the instance.
    return currentReportIdValue;
}

void Database::setCurrentReportId(const QString& id)
{
    currentReportIdValue = id;
}
