#pragma once

#include <QString>

// Where personal.db lies: the folder the frontend named with set_db, or,
// until it names one, the frontend's data folder beside the backend's own.
// The one place that reads it from Settings; everything below takes the
// folder as an argument.
class PersonalFolder {
public:
    static QString fromSettings();
};
