#pragma once
// A run-time error of the CD information library: its number, its source (the class or module
// name, a point and the member name) and its description. Every part of the library (drive
// commands, sockets, the CDDB client) throws this one type where a step cannot go on; the
// control turns it into its Error event, so none leaves the library.

#include <QString>

#include <exception>
#include <string>

// The run-time error numbers of the language itself that the library raises.
constexpr qint32 ErrInvalidArgument = 5;   // "Invalid procedure call or argument"
constexpr qint32 ErrOverflow = 6;          // "Overflow"
constexpr qint32 ErrSubscriptRange = 9;    // "Subscript out of range"
constexpr qint32 ErrTypeMismatch = 13;     // "Type mismatch"
constexpr qint32 ErrObjectNotSet = 91;     // "Object variable or With block variable not set"

class DiscoraError : public std::exception {
public:
    DiscoraError() = default;
    DiscoraError(qint32 number, const QString& source, const QString& description)
        : number(number), source(source), description(description), what_(description.toStdString()) {}
    const char* what() const noexcept override { return what_.c_str(); }

    qint32 number = 0;
    QString source;
    QString description;

private:
    std::string what_;
};

// The standard description of one of the numbers above.
QString DiscoraErrorText(qint32 number);
// Throws the error `number` with its standard description in the name of `source`.
[[noreturn]] void RaiseDiscoraError(qint32 number, const QString& source);
