#pragma once
// printf-style number texts for messages, always with a point as the decimal separator whatever the process
// locale: the fixed form of "%.<n>f" and the general form of "%g". Non-finite values give "inf", "-inf", "nan".
#include <string>

namespace tarnwick {

// As printf "%.<fractionDigits>f" in the C locale: fixedNumberText(0.26315, 3) is "0.263".
std::string fixedNumberText(double value, int fractionDigits);

// As printf "%g" in the C locale (six significant digits, trailing zeros dropped): "1.9", "0.12", "1e-05".
std::string generalNumberText(double value);

}  // namespace tarnwick
