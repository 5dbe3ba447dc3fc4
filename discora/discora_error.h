#pragma once
// A run-time error of the CD information library: its number, its source (the class or module
// name, a point and the member name) and its description. Library procedures throw it where a
// step cannot go on; the control turns it into its Error event, so none leaves the library.

#include <QString>

struct DiscoraError {
    qint32 number = 0;
    QString source;
    QString description;
};
