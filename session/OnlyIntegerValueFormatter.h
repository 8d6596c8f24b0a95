#pragma once
// The validator of every field that takes a one-time password or code: the text must be empty or
// one whole number of the int range, optionally signed, with white space around it allowed.
// Any other edit is refused with a beep, leaving the field as it was.
#include <QValidator>

class OnlyIntegerValueFormatter : public QValidator {
  Q_OBJECT
 public:
  explicit OnlyIntegerValueFormatter(QObject* parent = nullptr);

  // The rule alone, without the beep.
  static bool isPartialStringValid(const QString& partialString);

  State validate(QString& input, int& pos) const override;
};
