/*
 * Qt input validator for whole numbers: validate() runs the static rule and maps a pass to
 * Acceptable and a failure to a beep and Invalid, so no edit ever gets Intermediate.
 */
#include "session/OnlyIntegerValueFormatter.h"

#include <QApplication>
#include <climits>

OnlyIntegerValueFormatter::OnlyIntegerValueFormatter(QObject* parent) : QValidator(parent) {}

bool OnlyIntegerValueFormatter::isPartialStringValid(const QString& partialString) {
  if (partialString.isEmpty()) return true;
  const QString text = partialString.trimmed();
  int digits = 0;
  if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) digits = 1;
  // A sign with no digit after it is refused: "+" has size 1 and digits 1.
  if (digits >= text.size()) return false;
  for (int i = digits; i < text.size(); ++i)
    if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return false;
  // Numbers beyond the int range are refused rather than read as its limit.
  bool inRange = false;
  // For example, "2147483648" parses as a qlonglong with inRange true, yet fails the INT_MAX test.
  const qlonglong value = text.toLongLong(&inRange);
  return inRange && value >= INT_MIN && value <= INT_MAX;
}

QValidator::State OnlyIntegerValueFormatter::validate(QString& input, int& pos) const {
  (void)pos;
  if (isPartialStringValid(input)) return Acceptable;
  QApplication::beep();
  return Invalid;
}
