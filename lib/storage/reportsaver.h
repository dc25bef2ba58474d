#pragma once

#include "storage/parameterinfo.h"
#include "storage/person.h"
#include "storage/progresscallback.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantList>
#include <expected>
#include <memory>
#include <spdlog/logger.h>

// Looks up the person being measured and saves a finished measurement as one
// report: a Reports row, one Results row per reference parameter and the score,
// written together or not at all. The report is drawn and paced first; the
// personal database is locked only for the short write at the end.
class ReportSaver {
public:
    // More than any real reference holds (the shipped one has about 40); each
    // parameter is paced 100 ms while the session waits.
    static constexpr qsizetype maxReferenceParameters = 1000;

    ReportSaver();
    ~ReportSaver();

    // Looks the person up in personal.db of `personalFolder`; true when found
    // and stored (the report is written to the same file), otherwise the
    // stored one stays.
    bool loadPerson(quint32 personId, const QString& personalFolder);
    // As above, in the folder the frontend names now.
    bool loadPerson(quint32 personId);
    void resetPerson();
    // Saves into personal.db in the folder the person was looked up in. The
    // new report's id, or the reason there is none (logged already).
    std::expected<QString, QString> save(const ProgressCallback& progress);
    // Saves into personal.db in `personalFolder`; logs "Cannot save" and
    // returns false when resultsReady is false.
    bool saveReport(bool resultsReady, const QString& personalFolder, const ProgressCallback& progress);
    const Person* person() const;

    // Text of the Reports row's time stamp for the given moment.
    static QString timeStamp(const QDateTime& moment);

    // False, with an error line, when parameters.db is missing, does not open
    // or cannot be queried; a readable but empty table is fine.
    static bool referenceParametersReadable(bool female);

private:
    // The reference parameters, refused when there are more than any holds.
    static std::expected<QList<ParameterInfo>, QString> referenceParameters(bool female);

    // Results of one report, drawn before anything is written.
    struct Drawn {
        QVariantList values;
        QVariantList parameterIds;
        QVariantList scales;
        int score = 10000;
    };

    // Reads the reference parameters, draws every value and calls progress once
    // per parameter; the reason when the reference cannot be read.
    std::expected<Drawn, QString> summarize(const ProgressCallback& progress);
    std::expected<QString, QString> saveInto(const QString& personalFolder, const ProgressCallback& progress);
    // One transaction: Reports row, its id, Results, score. The new report's id.
    std::expected<QString, QString> writeReport(const QString& personalFolder, const QString& stamp,
                                                quint32 personId, const Drawn& drawn);

    std::shared_ptr<spdlog::logger> logger;
    std::unique_ptr<Person> current;
    // Where the current person was looked up.
    QString currentFolder;
};
