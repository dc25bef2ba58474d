/*
 * Looks up a person in a personal database and saves a finished measurement for them as one
 * report. saveInto first calls summarize, which reads the reference parameters, draws a value for
 * each one and reports progress. It then calls writeReport, which opens one ReportTransaction,
 * inserts the Reports row, reads back its id, writes the Results rows and the score, and commits.
 * Any failing step goes through failed, which logs it and returns early, so the transaction's
 * destructor rolls everything back. The person is held in current, together with currentFolder,
 * from loadPerson until the next successful lookup.
 */
#include "storage/reportsaver.h"

#include "config/backendlogger.h"
#include "config/qtformatters.h"
#include "storage/database.h"
#include "storage/personalfolder.h"
#include "storage/randomdraw.h"
#include "storage/reportrows.h"
#include "storage/scoring.h"

#include <QDateTime>
#include <QVariantList>
#include <spdlog/spdlog.h>

namespace {

// The steps of writing a report, each with what its failure logs.
enum class Step { Begin, Insert, Id, Results, Score, Commit };

// Logs the lines that belong to the failed step and turns its error into the caller's failure. An
// empty error becomes a fixed text, so the returned reason is never blank. The Id step passes an
// empty error when the id came back as an empty string.
std::unexpected<QString> failed(spdlog::logger& logger, Step step, const QString& error, quint32 personId)
{
    switch (step) {
    case Step::Begin:
        logger.error("Couldn't start writing the report: {}", error);
        logger.error("createNewReport failed, cannot create new report.");
        break;
    case Step::Insert:
        logger.error("createNewReport failed, cannot create new report.");
        logger.error("{}", error);
        break;
    case Step::Id:
        logger.error("Report id query result is empty, cannot be empty.\nCurrent person id: {}", personId);
        if (!error.isEmpty())
            logger.error("{}", error);
        break;
    case Step::Results:
        logger.error("Couldn't save results to database");
        logger.error("{}", error);
        break;
    case Step::Score:
        logger.error("Couldn't save the report score: {}", error);
        break;
    case Step::Commit:
        logger.error("Couldn't commit the report: {}", error);
        break;
    }
    return std::unexpected(error.isEmpty() ? QStringLiteral("the new report's id is unknown") : error);
}

} // namespace

ReportSaver::ReportSaver()
    : logger(backendLogger())
{
}

ReportSaver::~ReportSaver() = default;

const Person* ReportSaver::person() const
{
    return current.get();
}

QString ReportSaver::timeStamp(const QDateTime& moment)
{
    // The date and time are joined by an underscore, and the time uses dashes instead of colons.
    // hh without AM/PM is the 24-hour clock in QTime's format.
    return moment.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('_')
        + moment.time().toString(QStringLiteral("hh-mm-ss"));
}

bool ReportSaver::loadPerson(quint32 personId)
{
    return loadPerson(personId, PersonalFolder::fromSettings());
}

bool ReportSaver::loadPerson(quint32 personId, const QString& personalFolder)
{
    const QStringList values = Database::instance().personValues(
        personalFolder,
        QStringLiteral("select name, gender, birthday, height, weight, mobilenumber, phonenumber, "
                       "email, address from Persons where id=%1;")
            .arg(personId));
    // value(0) gives an empty string when no row came back, so a missing person and an empty name
    // both count as not found. In either case the stored person and folder stay as they were.
    if (values.value(0).isEmpty()) {
        logger->info("Cannot find user. Query result is empty.");
        return false;
    }
    auto person = std::make_unique<Person>();
    person->name = values.at(0);
    // Any gender text other than exactly "Male" makes the person female, including an empty one.
    person->female = values.at(1) != QLatin1String("Male");
    person->birthday = values.at(2);
    person->height = values.at(3).toDouble();
    person->weight = values.at(4).toDouble();
    person->id = personId;
    current = std::move(person);
    // The folder is stored with the person so that save() writes the report to the same file the
    // person came from.
    currentFolder = personalFolder;
    return true;
}

void ReportSaver::resetPerson()
{
    // The Person object is kept and only its fields return to their defaults, so person() stays
    // non-null after a reset.
    if (!current)
        return;
    current->name.clear();
    current->birthday.clear();
    current->female = false;
    current->height = 0.0;
    current->weight = 0.0;
    current->id = 0;
    current->rangesComputed = false;
}

std::expected<QList<ParameterInfo>, QString> ReportSaver::referenceParameters(bool female)
{
    auto read = Database::instance().readParameters(female);
    // A read error passes through unchanged. A list that is too long becomes an error instead:
    // 1200 parameters would give "1200 parameters, more than any reference holds (1000)".
    if (read && read->size() > maxReferenceParameters)
        return std::unexpected(QStringLiteral("%1 parameters, more than any reference holds (%2)")
                                   .arg(read->size())
                                   .arg(maxReferenceParameters));
    return read;
}

bool ReportSaver::referenceParametersReadable(bool female)
{
    const auto read = referenceParameters(female);
    if (!read)
        backendLogger()->error("The reference parameters cannot be read: {}", read.error());
    return read.has_value();
}

bool ReportSaver::saveReport(bool resultsReady, const QString& personalFolder, const ProgressCallback& progress)
{
    if (!resultsReady) {
        logger->error("Cannot save");
        return false;
    }
    // The id is dropped here; saveInto has already made it the current report id.
    return saveInto(personalFolder, progress).has_value();
}

std::expected<QString, QString> ReportSaver::save(const ProgressCallback& progress)
{
    return saveInto(currentFolder, progress);
}

std::expected<QString, QString> ReportSaver::saveInto(const QString& personalFolder, const ProgressCallback& progress)
{
    if (!current) {
        logger->error("Cannot save: no person has been looked up");
        return std::unexpected(QStringLiteral("no person has been looked up"));
    }
    // The stamp is taken before the values are drawn and paced, so it records when the save
    // started, not when it was committed.
    const QString stamp = timeStamp(QDateTime::currentDateTime());
    // The progress pauses serve events, a new lookup among them: take what
    // the write needs now.
    const quint32 personId = current->id;
    // save() passes currentFolder by reference. A lookup served during the progress pauses would
    // overwrite it, so the folder is copied first.
    const QString folder = personalFolder;
    const auto drawn = summarize(progress);
    if (!drawn)
        return std::unexpected(drawn.error());
    const auto id = writeReport(folder, stamp, personId, *drawn);
    // The current report id changes only after a successful commit.
    if (id)
        Database::instance().setCurrentReportId(*id);
    return id;
}

std::expected<QString, QString> ReportSaver::writeReport(const QString& personalFolder, const QString& stamp,
                                                         quint32 personId, const Drawn& drawn)
{
    // Reports row, Results and score form one unit: the transaction rolls
    // back whatever an early return leaves uncommitted.
    auto transaction = Database::instance().beginReport(personalFolder);
    if (!transaction)
        return failed(*logger, Step::Begin, transaction.error(), personId);
    QSqlDatabase& db = transaction->connection();
    const auto rowid = ReportRows::insert(db, stamp, personId);
    if (!rowid)
        return failed(*logger, Step::Insert, rowid.error(), personId);
    // The row just inserted, so two saves within one second never share a report.
    const auto id = ReportRows::insertedId(db, *rowid, stamp, personId);
    // A successful lookup that yields an empty id is still a failure; failed then reports the
    // fixed text.
    if (!id || id->isEmpty())
        return failed(*logger, Step::Id, id ? QString() : id.error(), personId);
    logger->debug("Report id: {}", *id);

    // Every Results row carries the same report id, in a list as long as values, because
    // insertResults expects four lists of one length.
    const QVariantList reportIds(drawn.values.size(), *id);
    logger->trace("values: {}, reportids: {}, parameterids: {}, scales: {}", drawn.values.size(),
                  reportIds.size(), drawn.parameterIds.size(), drawn.scales.size());
    logger->trace("Summarization finished");
    // The Results rows and the score are written after the id lookup. insertedId's fallback picks
    // the row of this person and stamp whose score and Results are still unwritten.
    if (const auto written = ReportRows::insertResults(db, drawn.values, reportIds, drawn.parameterIds, drawn.scales);
        !written)
        return failed(*logger, Step::Results, written.error(), personId);
    if (const auto scored = ReportRows::setScore(db, *id, drawn.score); !scored)
        return failed(*logger, Step::Score, scored.error(), personId);
    if (const auto committed = transaction->commit(); !committed)
        return failed(*logger, Step::Commit, committed.error(), personId);
    return *id;
}

std::expected<ReportSaver::Drawn, QString> ReportSaver::summarize(const ProgressCallback& progress)
{
    const bool female = current->female;
    // bounds holds a minimum and maximum for each of three classes, read in pairs: indices 0–1,
    // 2–3 and 4–5.
    const Person::Bounds bounds = current->markCountRanges();
    // randomInt orders its bounds, which settles the classes whose minimum
    // exceeds their maximum.
    const qint32 count10 = randomInt(bounds[0], bounds[1]);
    const qint32 count100 = randomInt(bounds[2], bounds[3]);
    const qint32 count1000 = randomInt(bounds[4], bounds[5]);

    // A reference that cannot be read is a failed save, not an empty report.
    const auto ids = Database::instance().readParameterIds(female);
    // The parameter ids are read first. If they fail, their error takes the same path as a failure
    // of referenceParameters.
    const auto params = ids ? referenceParameters(female) : std::unexpected(ids.error());
    if (!params) {
        logger->error("The reference parameters cannot be read: {}", params.error());
        return std::unexpected(params.error());
    }
    // marks is keyed by parameter id; parameters with no entry get an ordinary value.
    const Marks marks = drawMarks(*ids, female, count10, count100, count1000);

    // total is the last index, so progress ends at (total, total). With 40 parameters, progress is
    // called with 0/39 through 39/39. With none, total is -1 and progress is never called.
    const auto total = static_cast<qint32>(params->size()) - 1;
    Drawn drawn;
    qint32 index = 0;
    // group27Done and drawn.score carry over from one parameter to the next, because abnormalValue
    // receives them by reference.
    bool group27Done = false;
    for (const ParameterInfo& p : *params) {
        int scale = 0;
        double value = 0.0;
        // A marked parameter gets its value from abnormalValue, which may also set scale and
        // change the score. Any other parameter is drawn uniformly between its min and max with
        // scale 0.
        if (const auto mark = marks.find(p.id); mark != marks.end())
            value = abnormalValue(p, mark->second, group27Done, drawn.score, scale);
        else
            value = static_cast<double>(randomFloat(p.min, p.max));
        // The value is stored as text with three decimals, so 4.5 is written as "4.500".
        drawn.values.append(QString::number(value, 'f', 3));
        drawn.parameterIds.append(p.id);
        drawn.scales.append(static_cast<qint32>(scale));

        logger->trace("progress {}/{}", index, total);
        if (progress)
            progress(index, total);
        ++index;
    }
    return drawn;
}
