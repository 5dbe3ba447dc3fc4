/*
 * Maps the library's error numbers to their standard descriptions and throws DiscoraError carrying
 * that description.
 */
#include "discora/discora_error.h"

QString DiscoraErrorText(qint32 number) {
    switch (number) {
    case ErrInvalidArgument: return QStringLiteral("Invalid procedure call or argument");
    case ErrOverflow: return QStringLiteral("Overflow");
    case ErrSubscriptRange: return QStringLiteral("Subscript out of range");
    case ErrTypeMismatch: return QStringLiteral("Type mismatch");
    case ErrObjectNotSet: return QStringLiteral("Object variable or With block variable not set");
    // Any other number, for example 51, gets this generic text.
    default: return QStringLiteral("Application-defined or object-defined error");
    }
}

void RaiseDiscoraError(qint32 number, const QString& source) {
    // The description always comes from the number; only the source is the caller's.
    throw DiscoraError(number, source, DiscoraErrorText(number));
}
