#pragma once

#include <QValidator>

// The vehicle number field takes letters and digits only, turned into capitals as they are typed.
// Anything else (punctuation, blanks, letters of other scripts) is refused, so nothing but the
// plain number ever reaches the service query.
class VinValidator final : public QValidator {
    Q_OBJECT

public:
    using QValidator::QValidator;

    State validate(QString& input, int& position) const override;
};
