/*
 * Capitalises the input in place, then refuses it at the first character outside A-Z and 0-9.
 */
#include "VinValidator.h"

QValidator::State VinValidator::validate(QString& input, int&) const
{
    input = input.toUpper();
    for (const QChar c : input) {
        const bool plain = (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!plain)
            return Invalid;
    }
    // Empty input is accepted too.
    return Acceptable;
}
