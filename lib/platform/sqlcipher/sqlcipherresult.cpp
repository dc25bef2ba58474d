/*
 * Runs one SQL statement on a SqlCipherDriver connection and keeps its whole result in memory.
 * prepare() compiles exactly one statement and builds the column record from declared types.
 * exec() binds the positional values, steps through every row into rows under the driver's row and
 * byte caps, and resets the statement at once, so no read lock outlives exec(). Navigation
 * afterwards only moves an index over the stored rows. Each result registers with its driver at
 * construction so that closing the driver can finalize the statement while the result object lives
 * on.
 */
#include "platform/sqlcipher/sqlcipherresult.h"

#include "platform/sqlcipher/sqlcipherdriver.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlField>
#include <sqlite3.h>

SqlCipherResult::SqlCipherResult(const SqlCipherDriver* driver)
    : QSqlResult(driver)
{
    // The driver's results list is mutable, so a const driver can still record this result.
    driver->results.append(this);
}

SqlCipherResult::~SqlCipherResult()
{
    // Unregisters only while driver() still returns a driver, then releases the statement.
    if (const SqlCipherDriver* owner = cipherDriver())
        owner->results.removeOne(this);
    finalize();
}

const SqlCipherDriver* SqlCipherResult::cipherDriver() const
{
    return static_cast<const SqlCipherDriver*>(driver());
}

void SqlCipherResult::finalize()
{
    // Safe to call repeatedly: the pointer is cleared, and later calls do nothing.
    if (statement)
        sqlite3_finalize(statement);
    statement = nullptr;
}

void SqlCipherResult::setStatementError(const QString& what, QSqlError::ErrorType type)
{
    const SqlCipherDriver* owner = cipherDriver();
    // Without a connection there is no sqlite message to read, so a fixed text and no code are
    // used.
    sqlite3* db = owner ? owner->connection : nullptr;
    if (!db) {
        setLastError(QSqlError(what, QStringLiteral("database is not open"), type));
        return;
    }
    setLastError(QSqlError(what, QString::fromUtf8(sqlite3_errmsg(db)), type,
                           QString::number(sqlite3_extended_errcode(db))));
}

bool SqlCipherResult::reset(const QString& query)
{
    return prepare(query) && exec();
}

bool SqlCipherResult::prepare(const QString& query)
{
    // All state from an earlier statement is dropped first, so a failed prepare leaves an inactive
    // result with no rows.
    finalize();
    rows.clear();
    columns.clear();
    affected = -1;
    insertId = QVariant();
    setActive(false);
    setAt(QSql::BeforeFirstRow);

    const SqlCipherDriver* owner = cipherDriver();
    if (!owner || !owner->connection) {
        setStatementError(QStringLiteral("Unable to prepare statement"), QSqlError::ConnectionError);
        return false;
    }
    const void* tail = nullptr;
    // query.utf16() is two bytes per QChar, so the length is given in bytes, not characters.
    const auto bytes = static_cast<int>(query.size() * sizeof(QChar));
    if (sqlite3_prepare16_v2(owner->connection, query.utf16(), bytes, &statement, &tail)
        != SQLITE_OK) {
        setStatementError(QStringLiteral("Unable to prepare statement"), QSqlError::StatementError);
        finalize();
        return false;
    }
    // tail points just past the first statement. "SELECT 1;" is accepted, while "SELECT 1; SELECT
    // 2" fails with "SELECT 2" as the error text.
    if (tail) {
        const qsizetype used = static_cast<const QChar*>(tail) - query.constData();
        const QString rest = query.mid(used).trimmed();
        if (!rest.isEmpty() && rest != QLatin1String(";")) {
            setLastError(QSqlError(QStringLiteral("Unable to execute multiple statements at a time"),
                                   rest, QSqlError::StatementError));
            finalize();
            return false;
        }
    }
    // sqlite reports success but gives no statement for text that is only whitespace or comments.
    if (!statement) {
        setLastError(QSqlError(QStringLiteral("Unable to prepare statement"),
                               QStringLiteral("empty statement"), QSqlError::StatementError));
        return false;
    }
    buildRecord();
    setSelect(sqlite3_column_count(statement) > 0);
    return true;
}

void SqlCipherResult::buildRecord()
{
    columns.clear();
    const int count = sqlite3_column_count(statement);
    for (int i = 0; i < count; ++i) {
        // Only a plain column has a declared type; an expression such as count(*) has none and is
        // typed as QString.
        const auto* name = static_cast<const char16_t*>(sqlite3_column_name16(statement, i));
        const char* declared = sqlite3_column_decltype(statement, i);
        const QByteArray type = QByteArray(declared ? declared : "").toUpper();
        QMetaType meta(QMetaType::QString);
        if (type.contains("INT"))
            meta = QMetaType(QMetaType::LongLong);
        else if (type.contains("REAL") || type.contains("FLOA") || type.contains("DOUB"))
            meta = QMetaType(QMetaType::Double);
        else if (type.contains("BLOB"))
            meta = QMetaType(QMetaType::QByteArray);
        columns.append(QSqlField(QString::fromUtf16(name), meta));
    }
}

bool SqlCipherResult::bindAll()
{
    // Placeholders are numbered from 1, so value i goes to position i + 1, and the counts must
    // match exactly.
    const QVariantList& values = boundValues();
    const int expected = sqlite3_bind_parameter_count(statement);
    if (values.size() != expected) {
        setLastError(QSqlError(QStringLiteral("Parameter count mismatch"),
                               QStringLiteral("%1 values bound, statement takes %2")
                                   .arg(values.size())
                                   .arg(expected),
                               QSqlError::StatementError));
        return false;
    }
    for (int i = 0; i < expected; ++i) {
        const QVariant& value = values.at(i);
        const int pos = i + 1;
        int rc = SQLITE_OK;
        // A null variant binds SQL NULL whatever its type.
        if (value.isNull()) {
            rc = sqlite3_bind_null(statement, pos);
        } else {
            switch (value.typeId()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::Long:
            case QMetaType::ULong:
            case QMetaType::Char:
            case QMetaType::SChar:
            case QMetaType::UChar:
                // Every integral type, bool included, is stored as a 64-bit integer.
                rc = sqlite3_bind_int64(statement, pos, value.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(statement, pos, value.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray blob = value.toByteArray();
                // SQLITE_TRANSIENT makes sqlite copy the bytes, so the temporaries here may end
                // right after the call.
                rc = sqlite3_bind_blob(statement, pos, blob.constData(),
                                       static_cast<int>(blob.size()), SQLITE_TRANSIENT);
                break;
            }
            case QMetaType::QDateTime:
                // Date-times are stored as ISO 8601 text with milliseconds.
                rc = sqlite3_bind_text(statement, pos,
                                       value.toDateTime().toString(Qt::ISODateWithMs).toUtf8().constData(),
                                       -1, SQLITE_TRANSIENT);
                break;
            default: {
                const QString text = value.toString();
                rc = sqlite3_bind_text16(statement, pos, text.utf16(),
                                         static_cast<int>(text.size() * sizeof(QChar)),
                                         SQLITE_TRANSIENT);
                break;
            }
            }
        }
        if (rc != SQLITE_OK) {
            setStatementError(QStringLiteral("Unable to bind parameters"), QSqlError::StatementError);
            return false;
        }
    }
    return true;
}

bool SqlCipherResult::step()
{
    // bytes counts over the whole result, not per row, so the byte cap limits the total held in
    // rows.
    const int count = sqlite3_column_count(statement);
    qsizetype bytes = 0;
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE)
            return true;
        if (rc != SQLITE_ROW) {
            setStatementError(QStringLiteral("Unable to execute statement"), QSqlError::StatementError);
            return false;
        }
        // Checked before the row is kept: with maxRows 100000, a 100001st row fails the whole
        // statement and nothing is kept.
        if (rows.size() >= SqlCipherDriver::maxRows) {
            setLastError(QSqlError(QStringLiteral("Unable to execute statement"),
                                   QStringLiteral("more than %1 rows").arg(SqlCipherDriver::maxRows),
                                   QSqlError::StatementError));
            rows.clear();
            return false;
        }
        for (int i = 0; i < count; ++i) {
            const int type = sqlite3_column_type(statement, i);
            // Only text and blob sizes are counted; the current row is included before it is
            // stored.
            if (type == SQLITE_BLOB || type == SQLITE_TEXT)
                bytes += sqlite3_column_bytes(statement, i);
        }
        if (bytes > SqlCipherDriver::maxResultBytes) {
            setLastError(QSqlError(QStringLiteral("Unable to execute statement"),
                                   QStringLiteral("more than %1 bytes").arg(SqlCipherDriver::maxResultBytes),
                                   QSqlError::StatementError));
            rows.clear();
            return false;
        }
        QVariantList row;
        row.reserve(count);
        for (int i = 0; i < count; ++i) {
            switch (sqlite3_column_type(statement, i)) {
            case SQLITE_INTEGER:
                row.append(QVariant(static_cast<qlonglong>(sqlite3_column_int64(statement, i))));
                break;
            case SQLITE_FLOAT:
                row.append(QVariant(sqlite3_column_double(statement, i)));
                break;
            case SQLITE_BLOB:
                row.append(QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, i)),
                                               sqlite3_column_bytes(statement, i))));
                break;
            case SQLITE_NULL:
                // A NULL keeps the declared column type, so a NULL in an INTEGER column reads as a
                // null LongLong variant.
                row.append(QVariant(columns.field(i).metaType()));
                break;
            default:
                row.append(QVariant(QString::fromUtf16(
                    static_cast<const char16_t*>(sqlite3_column_text16(statement, i)),
                    sqlite3_column_bytes16(statement, i) / static_cast<int>(sizeof(QChar)))));
                break;
            }
        }
        rows.append(row);
    }
}

bool SqlCipherResult::exec()
{
    rows.clear();
    affected = -1;
    insertId = QVariant();
    setActive(false);
    setAt(QSql::BeforeFirstRow);
    const SqlCipherDriver* owner = cipherDriver();
    if (!statement || !owner || !owner->connection) {
        setStatementError(QStringLiteral("Unable to execute statement"), QSqlError::StatementError);
        return false;
    }
    // Reset and clearing the bindings let the same prepared statement run again with new values.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (!bindAll())
        return false;

    // Decided before stepping, because it controls whether a change count and insert id are read
    // afterwards.
    const bool writes = !sqlite3_stmt_readonly(statement);
    // The deadline starts here, after binding, so only stepping counts against the limit.
    owner->startStatement();
    const bool ok = step();
    // Resetting releases the statement's read lock so transactions can end.
    sqlite3_reset(statement);
    if (!ok)
        return false;
    if (writes) {
        // sqlite3_changes counts rows changed by the last completed statement. An insert id is
        // kept only when something changed, and read-only statements report 0.
        affected = sqlite3_changes(owner->connection);
        if (affected > 0)
            insertId = QVariant(static_cast<qlonglong>(sqlite3_last_insert_rowid(owner->connection)));
    } else {
        affected = 0;
    }
    setActive(true);
    return true;
}

QVariant SqlCipherResult::data(int field)
{
    // Before the first row, after the last row or outside the columns, an invalid variant is
    // returned.
    if (at() < 0 || at() >= rows.size() || field < 0 || field >= rows.at(at()).size())
        return QVariant();
    return rows.at(at()).at(field);
}

bool SqlCipherResult::isNull(int field)
{
    return data(field).isNull();
}

// Each move only sets the index into rows; QSqlResult's default fetchNext and fetchPrevious call
// fetch with at() plus or minus one.
bool SqlCipherResult::fetch(int row)
{
    if (row < 0 || row >= rows.size())
        return false;
    setAt(row);
    return true;
}

bool SqlCipherResult::fetchFirst()
{
    return fetch(0);
}

bool SqlCipherResult::fetchLast()
{
    // With no rows this asks for row -1, which fetch refuses.
    return fetch(static_cast<int>(rows.size()) - 1);
}

int SqlCipherResult::size()
{
    return -1;
}

int SqlCipherResult::numRowsAffected()
{
    return affected;
}

QSqlRecord SqlCipherResult::record() const
{
    // Statements that return no columns give an empty record.
    return isSelect() ? columns : QSqlRecord();
}

QVariant SqlCipherResult::lastInsertId() const
{
    return insertId;
}

QVariant SqlCipherResult::handle() const
{
    return QVariant::fromValue(static_cast<void*>(statement));
}

void SqlCipherResult::detachFromResultSet()
{
    // Rows stay in memory, so navigation goes on working after the statement is reset.
    if (statement)
        sqlite3_reset(statement);
}
