// A strict JSON reader that stops, and reports, where the reference reader does.
//
// Positions: a failure names the line (1 + line feeds read) and the column (bytes read
// since the last line feed). Syntax errors found on a byte just read point after it;
// errors found by looking at the next byte point after that byte as well (`fail_peek`),
// except at the end of the text.
//
// Numbers: integers that fit 64 bits stay integers (unsigned when not negative); anything
// else becomes a double computed the reference's way (significand times or divided by a
// power of ten, further integer digits counted into the exponent, further fraction digits
// dropped), so that the same text gives the same bits.
#include "json/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "json/shortest_digits.h"
#include "json/utf8.h"

namespace json {

namespace {

// Reads JSON text with one cursor, `index_`, either into a Value or only to check it.
// read_value_into picks a method by the next byte, and lists and objects recurse through it; a
// null output pointer means the text is checked and nothing is built. skip_value is a looser walk
// over nested text that find_member and first_element use to return views of a value. A failed
// read stores its error in `error_` and is passed up at once, so no later step may run on that
// reader as if the cursor were good. The error's line and column are worked out from the cursor
// only at that moment.
constexpr std::string_view EOF_WHILE_PARSING_LIST = "EOF while parsing a list";
constexpr std::string_view EOF_WHILE_PARSING_OBJECT = "EOF while parsing an object";
constexpr std::string_view EOF_WHILE_PARSING_STRING = "EOF while parsing a string";
constexpr std::string_view EOF_WHILE_PARSING_VALUE = "EOF while parsing a value";
constexpr std::string_view EXPECTED_COLON = "expected `:`";
constexpr std::string_view EXPECTED_LIST_COMMA_OR_END = "expected `,` or `]`";
constexpr std::string_view EXPECTED_OBJECT_COMMA_OR_END = "expected `,` or `}`";
constexpr std::string_view EXPECTED_IDENT = "expected ident";
constexpr std::string_view EXPECTED_VALUE = "expected value";
constexpr std::string_view INVALID_ESCAPE = "invalid escape";
constexpr std::string_view INVALID_NUMBER = "invalid number";
constexpr std::string_view NUMBER_OUT_OF_RANGE = "number out of range";
constexpr std::string_view CONTROL_CHARACTER =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view KEY_MUST_BE_A_STRING = "key must be a string";
constexpr std::string_view LONE_LEADING_SURROGATE = "lone leading surrogate in hex escape";
constexpr std::string_view TRAILING_COMMA = "trailing comma";
constexpr std::string_view TRAILING_CHARACTERS = "trailing characters";
constexpr std::string_view UNEXPECTED_END_OF_HEX_ESCAPE = "unexpected end of hex escape";
constexpr std::string_view RECURSION_LIMIT_EXCEEDED = "recursion limit exceeded";

// Entry i is ten to the power i. 1e308 is the largest power of ten a double holds, so
// float_from_parts must bring the exponent within 308 before indexing.
constexpr double POW10[309] = {
    1e000, 1e001, 1e002, 1e003, 1e004, 1e005, 1e006, 1e007, 1e008, 1e009, 1e010, 1e011, 1e012,
    1e013, 1e014, 1e015, 1e016, 1e017, 1e018, 1e019, 1e020, 1e021, 1e022, 1e023, 1e024, 1e025,
    1e026, 1e027, 1e028, 1e029, 1e030, 1e031, 1e032, 1e033, 1e034, 1e035, 1e036, 1e037, 1e038,
    1e039, 1e040, 1e041, 1e042, 1e043, 1e044, 1e045, 1e046, 1e047, 1e048, 1e049, 1e050, 1e051,
    1e052, 1e053, 1e054, 1e055, 1e056, 1e057, 1e058, 1e059, 1e060, 1e061, 1e062, 1e063, 1e064,
    1e065, 1e066, 1e067, 1e068, 1e069, 1e070, 1e071, 1e072, 1e073, 1e074, 1e075, 1e076, 1e077,
    1e078, 1e079, 1e080, 1e081, 1e082, 1e083, 1e084, 1e085, 1e086, 1e087, 1e088, 1e089, 1e090,
    1e091, 1e092, 1e093, 1e094, 1e095, 1e096, 1e097, 1e098, 1e099, 1e100, 1e101, 1e102, 1e103,
    1e104, 1e105, 1e106, 1e107, 1e108, 1e109, 1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116,
    1e117, 1e118, 1e119, 1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129,
    1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139, 1e140, 1e141, 1e142,
    1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149, 1e150, 1e151, 1e152, 1e153, 1e154, 1e155,
    1e156, 1e157, 1e158, 1e159, 1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168,
    1e169, 1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179, 1e180, 1e181,
    1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189, 1e190, 1e191, 1e192, 1e193, 1e194,
    1e195, 1e196, 1e197, 1e198, 1e199, 1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207,
    1e208, 1e209, 1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219, 1e220,
    1e221, 1e222, 1e223, 1e224, 1e225, 1e226, 1e227, 1e228, 1e229, 1e230, 1e231, 1e232, 1e233,
    1e234, 1e235, 1e236, 1e237, 1e238, 1e239, 1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246,
    1e247, 1e248, 1e249, 1e250, 1e251, 1e252, 1e253, 1e254, 1e255, 1e256, 1e257, 1e258, 1e259,
    1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269, 1e270, 1e271, 1e272,
    1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279, 1e280, 1e281, 1e282, 1e283, 1e284, 1e285,
    1e286, 1e287, 1e288, 1e289, 1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298,
    1e299, 1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307, 1e308,
};

// Both ends belong to the range.
struct CodePointRange {
  uint32_t first;
  uint32_t last;
};

// The ranges must be sorted and must not overlap, or the binary search in is_escaped_code_point
// misses entries.
constexpr CodePointRange ESCAPED_CODE_POINTS[] = {
#include "json/escaped_code_points.inc"
};

// Takes an int so that the negative result of peek at the end of the text counts as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Bytes that end the plain run of a string: controls, the quote and the backslash.
bool ends_plain_run(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would end the
  // run as if they were controls.
  auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == '"' || b == '\\';
}

// The end of the run of bytes from `i` that a string holds as they are, found eight bytes at
// a time: a word is passed over whole when none of its bytes is a control, a quote or a
// backslash (each test is exact for "any byte of the word").
size_t plain_run_end(std::string_view text, size_t i) {
  constexpr uint64_t ONES = 0x0101010101010101;
  constexpr uint64_t HIGHS = 0x8080808080808080;
  // Nonzero exactly when some byte of v is zero. XOR with a word of repeated quotes turns a quote
  // into a zero byte, and the same goes for the backslash.
  auto has_zero_byte = [](uint64_t v) { return (v - ONES) & ~v & HIGHS; };
  while (i + 8 <= text.size()) {
    uint64_t word;
    // memcpy reads the word without requiring the text to be aligned.
    std::memcpy(&word, text.data() + i, 8);
    // Subtracting 0x20 sets the top bit of a byte below it: 0x09 becomes 0xE9, while 0x41 becomes
    // 0x21. Bytes such as 0xC3 also keep a top bit (0xA3), and `~word` masks those out, so UTF-8
    // text does not stop the run. A borrow can mark a wrong byte, but only next to a real hit, so
    // the test for the whole word holds and the byte loop below finds the exact place.
    uint64_t below_space = (word - ONES * 0x20) & ~word & HIGHS;
    if (below_space | has_zero_byte(word ^ (ONES * '"')) | has_zero_byte(word ^ (ONES * '\\'))) {
      break;
    }
    i += 8;
  }
  while (i < text.size() && !ends_plain_run(text[i])) ++i;
  return i;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether appending `digit` to `value` would pass `max` (the reference's overflow test).
template <class T>
bool overflows(T value, T digit, T max) {
  // Decides without computing value * 10 + digit, which could itself overflow. For 64 bits, max /
  // 10 is 1844674407370955161 and max % 10 is 5, so after that value the digit 5 still fits and 6
  // does not.
  return value >= max / 10 && (value > max / 10 || digit > max % 10);
}

// The exponent counters wrap instead of overflowing, as the reference's do (only a text
// of gigabytes of digits gets there).
int32_t wrapping_add(int32_t value, int32_t delta) {
  // Signed overflow is undefined in C++, so the sum is formed in unsigned arithmetic and converted
  // back.
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
}

bool is_escaped_code_point(uint32_t cp) {
  size_t lo = 0, hi = std::size(ESCAPED_CODE_POINTS);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    // Searches for the first range whose last code point is not below cp; no other range could
    // hold it.
    if (ESCAPED_CODE_POINTS[mid].last < cp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The range found may begin after cp, when cp lies in a gap, so its first code point is tested
  // too.
  return lo < std::size(ESCAPED_CODE_POINTS) && ESCAPED_CODE_POINTS[lo].first <= cp;
}

// A string as the reference's debug form writes it inside a message: quoted, with
// \0 \t \r \n \\ \" and \u{hex} for characters that are not printable. A byte that
// starts no well-formed sequence stands for itself (strings read from valid UTF-8 never
// hold one; the service reads nothing else).
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    Utf8Sequence sequence = decode_utf8(text, i);
    uint32_t cp = sequence.valid ? sequence.code_point : static_cast<unsigned char>(text[i]);
    size_t length = sequence.valid ? sequence.length : 1;
    switch (cp) {
      case 0:
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (is_escaped_code_point(cp)) {
          char hex[16];
          auto end = std::to_chars(hex, hex + sizeof hex, cp, 16).ptr;
          out += "\\u{";
          out.append(hex, end);
          out += '}';
        } else {
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  out += '"';
  return out;
}

// The reference's message form breaks an exact tie between two shortest candidates
// towards the larger magnitude, where the shortest digits above break it towards an even
// last digit. The exact decimal expansion of the double (printf writes it exactly) shows
// whether the digits after the shortest ones are exactly one half.
void break_tie_upwards(ShortestDigits& d, double value) {
  // 771 digits are enough to write any double exactly, since none has more than 767 significant
  // ones. With the point and the exponent the text stays below 800 bytes.
  char exact[800];
  int length = std::snprintf(exact, sizeof exact, "%.770e", std::fabs(value));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof exact) return;
  std::string digits;
  for (const char* p = exact; *p != 'e' && *p != '\0'; ++p) {
    if (*p != '.') digits += *p;
  }
  size_t n = d.digits.size();
  // When the shortest digits are not a prefix of the exact ones, they were already rounded up and
  // there is nothing to move.
  if (digits.size() <= n || std::string_view(digits).substr(0, n) != d.digits) return;
  std::string_view rest = std::string_view(digits).substr(n);
  // With shortest digits 12, the exact digits 12500...0 leave a rest of 500...0, which is a tie;
  // 12500...1 is not, and the digits stay as they are.
  if (rest[0] != '5' || rest.find_first_not_of('0', 1) != std::string_view::npos) return;
  // Exactly half way: the candidate one unit up, if it still reads back as the value.
  std::string up = d.digits;
  // Carries through trailing nines: 1299 first becomes 1200 here, and the increment below makes it
  // 1300.
  size_t i = up.size();
  while (i > 0 && up[i - 1] == '9') up[--i] = '0';
  if (i == 0) return;  // would gain a digit; such a candidate is never the shortest
  ++up[i - 1];
  std::string text = up.substr(0, 1) + "." + up.substr(1) + "e" + std::to_string(d.exponent);
  // The raised digits are used only if they parse to the same double, so the printed text still
  // identifies the value.
  double back = std::strtod(text.c_str(), nullptr);
  if (back == std::fabs(value)) d.digits = up;
}

}  // namespace

// Writes the value without an exponent. The digits stand for d.ddd times ten to d.exponent, so the
// exponent says where the point falls: behind all digits, among them or before them. A whole
// number gets no point or fraction, so 1.0 is written as 1.
std::string float_text_plain(double value) {
  ShortestDigits d = shortest_digits(value);
  break_tie_upwards(d, value);
  std::string out = d.negative ? "-" : "";
  int n = static_cast<int>(d.digits.size());
  // Digits 15 with exponent 3 get two zeros and become 1500.
  if (d.exponent >= n - 1) {
    out += d.digits;
    out.append(static_cast<size_t>(d.exponent - (n - 1)), '0');
  } else if (d.exponent >= 0) {
    // Digits 1234 with exponent 1 are split after two digits and become 12.34.
    out.append(d.digits, 0, static_cast<size_t>(d.exponent + 1));
    out += '.';
    out.append(d.digits, static_cast<size_t>(d.exponent + 1));
  } else {
    out += "0.";
    // Digits 15 with exponent -3 get two zeros after the point and become 0.0015.
    out.append(static_cast<size_t>(-d.exponent - 1), '0');
    out += d.digits;
  }
  return out;
}

std::string ReadError::text() const {
  return reason + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The kind tells which of the three value fields is set; the others keep their zeros. Negative
// holds values strictly below zero, while -0 is a Float so that its sign survives.
struct Reader::Number {
  enum class Kind { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  uint64_t unsigned_value = 0;
  int64_t negative_value = 0;
  double float_value = 0;
};

// Returns the next byte that is not whitespace without eating it, or -1 at the end of the text.
// The byte is returned as unsigned so that 0xFF cannot be mistaken for -1.
int Reader::skip_whitespace() {
  while (index_ < text_.size()) {
    char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

bool Reader::fail_at(size_t index, std::string reason) {
  ReadError error;
  error.reason = std::move(reason);
  std::string_view before = text_.substr(0, index);
  size_t last_line_feed = before.rfind('\n');
  if (last_line_feed == std::string_view::npos) {
    error.column = index;
  } else {
    error.line = 1 + static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n'));
    error.column = index - last_line_feed - 1;
  }
  error_ = std::move(error);
  return false;
}

bool Reader::fail(std::string_view reason) { return fail_at(index_, std::string(reason)); }

bool Reader::fail_peek(std::string_view reason) {
  return fail_at(std::min(text_.size(), index_ + 1), std::string(reason));
}

bool Reader::fail_data(std::string message) { return fail_at(index_, std::move(message)); }

bool Reader::enter_level() {
  // The counter drops before it is tested, so a start value of N admits N - 1 open levels. A
  // successful close must give its level back through leave_level, or siblings would count as
  // nesting.
  if (--remaining_depth_ == 0) return fail_peek(RECURSION_LIMIT_EXCEEDED);
  return true;
}

// The caller has eaten the first letter and passes the others. "nul" at the end of the text is an
// EOF error, "nulx" fails after the x. What follows a complete word is not looked at here: "nullx"
// passes and fails in whatever is read next.
bool Reader::read_keyword(std::string_view rest) {
  for (char expected : rest) {
    if (index_ == text_.size()) return fail(EOF_WHILE_PARSING_VALUE);
    if (text_[index_++] != expected) return fail(EXPECTED_IDENT);
  }
  return true;
}

// Expects the cursor after a minus sign, which the caller eats and reports through `positive`.
// Digits gather in a 64-bit significand; the tail then decides between integer and double.
bool Reader::read_number(bool positive, Number& out) {
  int c = peek();
  if (c < 0) return fail(EOF_WHILE_PARSING_VALUE);
  eat();
  // A leading zero stands alone: 0 and 0.5 go on to the tail, 01 is refused.
  if (c == '0') {
    if (is_digit(peek())) return fail_peek(INVALID_NUMBER);
    return read_number_tail(positive, 0, out);
  }
  if (!is_digit(c)) return fail(INVALID_NUMBER);
  uint64_t significand = static_cast<uint64_t>(c - '0');
  for (;;) {
    int p = peek();
    if (!is_digit(p)) return read_number_tail(positive, significand, out);
    auto digit = static_cast<uint64_t>(p - '0');
    // Tested before the digit is eaten, so read_long_integer finds it unread and counts it.
    // 18446744073709551616 goes on with significand 1844674407370955161 and ends with exponent 1.
    if (overflows<uint64_t>(significand, digit, std::numeric_limits<uint64_t>::max())) {
      out.kind = Number::Kind::Float;
      return read_long_integer(positive, significand, out.float_value);
    }
    eat();
    significand = significand * 10 + digit;
  }
}

bool Reader::read_number_tail(bool positive, uint64_t significand, Number& out) {
  int c = peek();
  if (c == '.') {
    out.kind = Number::Kind::Float;
    return read_decimal(positive, significand, 0, out.float_value);
  }
  if (c == 'e' || c == 'E') {
    out.kind = Number::Kind::Float;
    return read_exponent(positive, significand, 0, out.float_value);
  }
  if (positive) {
    out.kind = Number::Kind::Unsigned;
    out.unsigned_value = significand;
    return true;
  }
  // Negates modulo 2^64 and looks at the sign. 5 gives -5, and 9223372036854775808 gives the
  // smallest 64-bit integer, still negative. 9223372036854775809 wraps to a positive number and so
  // becomes a double, as does 0, which gives -0.0.
  auto negated = static_cast<int64_t>(uint64_t{0} - significand);
  if (negated >= 0) {  // -0, or below the smallest 64-bit integer
    out.kind = Number::Kind::Float;
    out.float_value = -static_cast<double>(significand);
  } else {
    out.kind = Number::Kind::Negative;
    out.negative_value = negated;
  }
  return true;
}

// Fraction digits join the significand and each one lowers the exponent: 1.25 becomes 125 with
// exponent -2. The exponent starts above zero when read_long_integer has already counted integer
// digits into it.
bool Reader::read_decimal(bool positive, uint64_t significand, int32_t exponent, double& out) {
  eat();  // '.'
  bool truncated = false;
  while (is_digit(peek())) {
    auto digit = static_cast<uint64_t>(peek() - '0');
    // Once one digit has been dropped, the later ones must go too. After 1844674407370955161 a 6
    // does not fit, and a 5 behind it would fit but would land in the wrong decimal place.
    if (truncated ||
        overflows<uint64_t>(significand, digit, std::numeric_limits<uint64_t>::max())) {
      truncated = true;  // further fraction digits are dropped
      eat();
      continue;
    }
    eat();
    significand = significand * 10 + digit;
    exponent = wrapping_add(exponent, -1);
  }
  // The reference tests the exponent, not the digit count: after a long integer part
  // "digits." is accepted.
  if (!truncated && exponent == 0) {
    // "1." at the end of the text is an EOF error, while "1.x" is an invalid number.
    return fail_peek(peek() < 0 ? EOF_WHILE_PARSING_VALUE : INVALID_NUMBER);
  }
  int c = peek();
  if (c == 'e' || c == 'E') return read_exponent(positive, significand, exponent, out);
  return float_from_parts(positive, significand, exponent, out);
}

// Adds the written exponent to the one the fraction left. For 1.25e3 the parts are 125 and -2, the
// sum is 1, and the value is 125 times 10.
bool Reader::read_exponent(bool positive, uint64_t significand, int32_t starting_exponent,
                           double& out) {
  eat();  // 'e' or 'E'
  bool positive_exp = true;
  if (peek() == '+') {
    eat();
  } else if (peek() == '-') {
    eat();
    positive_exp = false;
  }
  int c = peek();
  if (c < 0) return fail(EOF_WHILE_PARSING_VALUE);
  eat();
  // At least one digit must follow the sign. The byte is eaten first, so the error points after
  // it.
  if (!is_digit(c)) return fail(INVALID_NUMBER);
  int32_t exp = c - '0';
  while (is_digit(peek())) {
    int32_t digit = peek() - '0';
    eat();
    if (overflows<int32_t>(exp, digit, std::numeric_limits<int32_t>::max())) {
      return read_exponent_overflow(positive, significand == 0, positive_exp, out);
    }
    exp = exp * 10 + digit;
  }
  // The sum is formed in 64 bits because two 32-bit exponents can pass the 32-bit range. Clamping
  // keeps its direction, which is enough for float_from_parts to choose between an error and zero.
  int64_t final_exp =
      positive_exp ? int64_t{starting_exponent} + exp : int64_t{starting_exponent} - exp;
  final_exp = std::clamp<int64_t>(final_exp, std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max());
  return float_from_parts(positive, significand, static_cast<int32_t>(final_exp), out);
}

// Called when the written exponent itself passes 32 bits. 1e99999999999 is out of range, while
// 0e99999999999 and 1e-99999999999 are zero with the sign kept. The remaining digits are eaten so
// that the cursor ends behind the number.
bool Reader::read_exponent_overflow(bool positive, bool zero_significand, bool positive_exp,
                                    double& out) {
  if (!zero_significand && positive_exp) return fail(NUMBER_OUT_OF_RANGE);
  while (is_digit(peek())) eat();
  out = positive ? 0.0 : -0.0;
  return true;
}

// The significand is full here, so a further integer digit only raises the exponent by one and its
// own value is lost.
bool Reader::read_long_integer(bool positive, uint64_t significand, double& out) {
  int32_t exponent = 0;
  for (;;) {
    int c = peek();
    if (is_digit(c)) {
      eat();
      exponent = wrapping_add(exponent, 1);
    } else if (c == '.') {
      return read_decimal(positive, significand, exponent, out);
    } else if (c == 'e' || c == 'E') {
      return read_exponent(positive, significand, exponent, out);
    } else {
      return float_from_parts(positive, significand, exponent, out);
    }
  }
}

// Scales the significand by table powers, in steps when the exponent is beyond the table. Changing
// the order of the operations would change how the result rounds.
bool Reader::float_from_parts(bool positive, uint64_t significand, int32_t exponent, double& out) {
  auto f = static_cast<double>(significand);
  for (;;) {
    int64_t magnitude = exponent < 0 ? -int64_t{exponent} : int64_t{exponent};
    if (magnitude <= 308) {
      if (exponent >= 0) {
        f *= POW10[magnitude];
        if (std::isinf(f)) return fail(NUMBER_OUT_OF_RANGE);
      } else {
        f /= POW10[magnitude];
      }
      break;
    }
    // Tested before the range error below, so 0e400 is zero and not out of range.
    if (f == 0.0) break;
    if (exponent >= 0) return fail(NUMBER_OUT_OF_RANGE);
    // For 123e-400 the value is divided by 1e308, the exponent becomes -92, and the next round
    // divides by 1e92. A very negative exponent does not keep the loop going, since the value
    // reaches zero after two such divisions.
    f /= 1e308;
    exponent += 308;
  }
  out = positive ? f : -f;
  return true;
}

bool Reader::read_hex_escape(uint16_t& out) {
  // With fewer than four bytes left the cursor moves to the end of the text, so the error points
  // there even if one of those bytes is no hex digit.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return fail(EOF_WHILE_PARSING_STRING);
  }
  uint16_t n = 0;
  for (int i = 0; i < 4; ++i) {
    int value = hex_value(text_[index_++]);
    if (value < 0) return fail(INVALID_ESCAPE);
    n = static_cast<uint16_t>((n << 4) + value);
  }
  out = n;
  return true;
}

bool Reader::read_escape(std::string& out) {
  if (index_ == text_.size()) return fail(EOF_WHILE_PARSING_STRING);
  switch (text_[index_++]) {
    case '"':
      out += '"';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '/':
      out += '/';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail(INVALID_ESCAPE);
  }
  uint16_t n1;
  if (!read_hex_escape(n1)) return false;
  // A trailing surrogate cannot come first, so it is refused before the check for a pair.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(LONE_LEADING_SURROGATE);
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, n1);
    return true;
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (char expected : {'\\', 'u'}) {
    int c = peek();
    if (c < 0) return fail(EOF_WHILE_PARSING_STRING);
    eat();
    if (c != expected) return fail(UNEXPECTED_END_OF_HEX_ESCAPE);
  }
  uint16_t n2;
  if (!read_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(LONE_LEADING_SURROGATE);
  append_utf8(out, ((static_cast<uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool Reader::read_string(std::string& out) { return read_string_into(&out); }

// Expects the cursor after the opening quote. Plain runs are copied as whole slices and only
// escapes are decoded one by one; with a null `out` the same checks run and nothing is kept.
bool Reader::read_string_into(std::string* out) {
  if (out) out->clear();
  std::string escape;  // one escape's bytes, when the string is only checked
  size_t start = index_;
  for (;;) {
    index_ = plain_run_end(text_, index_);
    if (index_ == text_.size()) return fail(EOF_WHILE_PARSING_STRING);
    char c = text_[index_];
    // The run is copied before its ending byte is examined, so the text before an escape is in
    // place when read_escape appends to it.
    if (out) out->append(text_.substr(start, index_ - start));
    ++index_;
    if (c == '"') return true;
    if (c != '\\') return fail(CONTROL_CHARACTER);
    escape.clear();
    if (!read_escape(out ? *out : escape)) return false;
    start = index_;
  }
}

bool Reader::skip_string() {
  for (;;) {
    index_ = plain_run_end(text_, index_);
    if (index_ == text_.size()) return fail(EOF_WHILE_PARSING_STRING);
    char c = text_[index_];
    if (c == '"') {
      ++index_;
      return true;
    }
    if (c != '\\') return fail(CONTROL_CHARACTER);  // positioned before the control byte
    ++index_;
    if (index_ == text_.size()) return fail(EOF_WHILE_PARSING_STRING);
    switch (text_[index_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        uint16_t ignored;
        if (!read_hex_escape(ignored)) return false;
        break;
      }
      default:
        return fail(INVALID_ESCAPE);
    }
  }
}

// No value is computed, so the size of the exponent has no limit here and 1e999 passes.
bool Reader::skip_exponent() {
  eat();  // 'e' or 'E'
  if (peek() == '+' || peek() == '-') eat();
  int c = peek();
  if (c < 0) return fail(INVALID_NUMBER);
  eat();
  if (!is_digit(c)) return fail(INVALID_NUMBER);
  while (is_digit(peek())) eat();
  return true;
}

// Follows the same digit rules as read_number but computes nothing. A minus sign at the end of the
// text is an invalid number here, where read_number reports an EOF.
bool Reader::skip_number() {
  int c = peek();
  if (c < 0) return fail(INVALID_NUMBER);
  eat();
  if (c == '0') {
    if (is_digit(peek())) return fail_peek(INVALID_NUMBER);
  } else if (is_digit(c)) {
    while (is_digit(peek())) eat();
  } else {
    return fail(INVALID_NUMBER);
  }
  if (peek() == '.') {
    eat();
    if (!is_digit(peek())) return fail_peek(INVALID_NUMBER);
    while (is_digit(peek())) eat();
  }
  if (peek() == 'e' || peek() == 'E') return skip_exponent();
  return true;
}

// skip_value goes through nested lists and objects without recursing: `open` holds the
// brackets entered and not yet closed, innermost last.

bool Reader::skip_value_start(std::string& open) {
  int c = skip_whitespace();
  switch (c) {
    case -1:
      return fail_peek(EOF_WHILE_PARSING_VALUE);
    case 'n':
      eat();
      return read_keyword("ull");
    case 't':
      eat();
      return read_keyword("rue");
    case 'f':
      eat();
      return read_keyword("alse");
    case '-':
      eat();
      return skip_number();
    case '"':
      eat();
      return skip_string();
    case '[':
    case '{':
      // The nesting limit holds here too: every value on a line counts.
      if (!enter_level()) return false;
      // The bracket is eaten only after the level was granted, so an error from enter_level points
      // just behind the bracket.
      eat();
      open += static_cast<char>(c);
      return true;
    default:
      if (!is_digit(c)) return fail_peek(EXPECTED_VALUE);
      return skip_number();
  }
}

// Reads a key and its colon and leaves the cursor before the member's value, so skip_value handles
// list elements and member values alike.
bool Reader::skip_member_key() {
  int next = skip_whitespace();
  if (next != '"') return fail_peek(next < 0 ? EOF_WHILE_PARSING_OBJECT : KEY_MUST_BE_A_STRING);
  eat();
  if (!skip_string()) return false;
  next = skip_whitespace();
  if (next != ':') return fail_peek(next < 0 ? EOF_WHILE_PARSING_OBJECT : EXPECTED_COLON);
  eat();
  return true;
}

// Closes the innermost bracket if the next byte matches it. False means only that nothing was
// closed: no error is stored, and the caller must go on to report or read what it finds. `open`
// must not be empty.
bool Reader::skip_close(std::string& open) {
  int next = skip_whitespace();
  if ((next != ']' || open.back() != '[') && (next != '}' || open.back() != '{')) return false;
  eat();
  leave_level();
  open.pop_back();
  return true;
}

// Called right after a bracket was entered. `closed` tells an empty container, which is already a
// finished value, from one whose first value comes next; for an object the first key is read here
// as well.
bool Reader::skip_container_start(std::string& open, bool& closed) {
  closed = skip_close(open);
  if (closed) return true;
  char frame = open.back();
  if (skip_whitespace() < 0) {
    return fail_peek(frame == '[' ? EOF_WHILE_PARSING_LIST : EOF_WHILE_PARSING_OBJECT);
  }
  return frame == '{' ? skip_member_key() : true;
}

bool Reader::skip_to_next_value(std::string& open, bool& done) {
  for (;;) {
    // Tested before whitespace is skipped, so after the outermost value the cursor stays on the
    // byte behind it and skip_to_text cuts the text exactly there.
    done = open.empty();
    if (done) return true;
    char frame = open.back();
    int next = skip_whitespace();
    if (next == ',') {
      eat();
      // A closing bracket right after a comma is not caught here: for "[1,]" skip_value_start then
      // meets the bracket and reports an expected value.
      return frame == '{' ? skip_member_key() : true;
    }
    // Several containers may end in a row, so the loop closes one and looks again at the next
    // byte.
    if (skip_close(open)) continue;
    if (next < 0)
      return fail_peek(frame == '[' ? EOF_WHILE_PARSING_LIST : EOF_WHILE_PARSING_OBJECT);
    return fail_peek(frame == '[' ? EXPECTED_LIST_COMMA_OR_END : EXPECTED_OBJECT_COMMA_OR_END);
  }
}

// For [1,{"a":[]}] the stack grows from "[" to "[{" to "[{[". The empty list closes at once, then
// skip_to_next_value closes the object and the outer list and reports that it is done.
bool Reader::skip_value() {
  std::string open;
  for (;;) {
    std::size_t depth = open.size();
    if (!skip_value_start(open)) return false;
    // A longer stack means that skip_value_start entered a container; otherwise it has read a
    // whole scalar.
    if (open.size() > depth) {
      bool closed = false;
      if (!skip_container_start(open, closed)) return false;
      if (!closed) continue;  // its first element or member value follows
    }
    bool done = false;
    if (!skip_to_next_value(open, done)) return false;
    if (done) return true;
  }
}

// Returns 1 with the cursor at an element, 0 at the closing bracket, which is left for end_list to
// eat, and -1 after storing an error. `first` must start as true for each list and is cleared
// here. For "[,1]" the result is 1, and reading the element then fails on the comma.
int Reader::next_element(bool& first) {
  int c = skip_whitespace();
  if (c == ']') return 0;
  if (c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (c < 0) {
    fail_peek(EOF_WHILE_PARSING_LIST);
    return -1;
  } else if (first) {
    first = false;
  } else {
    fail_peek(EXPECTED_LIST_COMMA_OR_END);
    return -1;
  }
  // The bracket of an empty or finished list returned 0 above, so one seen here follows a comma.
  if (c == ']') {
    fail_peek(TRAILING_COMMA);
    return -1;
  }
  if (c < 0) {
    fail_peek(EOF_WHILE_PARSING_VALUE);
    return -1;
  }
  return 1;
}

// Works as next_element does, but on 1 the key has been read into `key`, replacing the previous
// one, and the cursor stands before the colon.
int Reader::next_key(bool& first, std::string& key) {
  int c = skip_whitespace();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (c < 0) {
    fail_peek(EOF_WHILE_PARSING_OBJECT);
    return -1;
  } else if (first) {
    first = false;
  } else {
    fail_peek(EXPECTED_OBJECT_COMMA_OR_END);
    return -1;
  }
  if (c == '"') {
    eat();
    return read_string(key) ? 1 : -1;
  }
  // The closing brace can only be seen here after a comma, since otherwise it returned 0 above.
  fail_peek(c == '}' ? TRAILING_COMMA : c < 0 ? EOF_WHILE_PARSING_VALUE : KEY_MUST_BE_A_STRING);
  return -1;
}

bool Reader::read_colon() {
  int c = skip_whitespace();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_peek(c < 0 ? EOF_WHILE_PARSING_OBJECT : EXPECTED_COLON);
}

// Eats the closing bracket that next_element leaves. A caller that stops after fewer elements than
// the list holds gets an error: with one element of [1,2] read, the comma leads to trailing
// characters, while for [1,] it is a trailing comma.
bool Reader::end_list() {
  int c = skip_whitespace();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    return fail_peek(skip_whitespace() == ']' ? TRAILING_COMMA : TRAILING_CHARACTERS);
  }
  return fail_peek(c < 0 ? EOF_WHILE_PARSING_LIST : TRAILING_CHARACTERS);
}

bool Reader::end_object() {
  int c = skip_whitespace();
  if (c == '}') {
    eat();
    return true;
  }
  // Unlike end_list this does not look past a comma, so unread members are reported as a trailing
  // comma as well.
  return fail_peek(c == ',' ? TRAILING_COMMA
                   : c < 0  ? EOF_WHILE_PARSING_OBJECT
                            : TRAILING_CHARACTERS);
}

// Moves the cursor and stores no error. That matters because errors take their position from the
// cursor. In a list an unread comma is passed along with the whitespace after it; in an object the
// cursor stays on the comma.
void Reader::skip_to_after(char closing) {
  int c = skip_whitespace();
  if (c == closing) {
    eat();
  } else if (c == ',' && closing == ']') {
    eat();
    skip_whitespace();
  }
}

bool Reader::finish() {
  if (skip_whitespace() >= 0) return fail_peek(TRAILING_CHARACTERS);
  return true;
}

// Returns false on every path. A scalar is read in full so that the message can name it, which
// means a syntax error inside it is reported in place of the type error. Lists and objects are
// named without being entered, so the cursor stays before their bracket.
bool Reader::fail_invalid_type(std::string_view expected) {
  std::string found;
  int c = peek();
  if (c == 'n') {
    eat();
    if (!read_keyword("ull")) return false;
    found = "null";
  } else if (c == 't' || c == 'f') {
    eat();
    if (!read_keyword(c == 't' ? "rue" : "alse")) return false;
    found = c == 't' ? "boolean `true`" : "boolean `false`";
  } else if (c == '-' || is_digit(c)) {
    if (c == '-') eat();
    Number n;
    // `c` still holds the first byte, so it tells the sign although the minus has been eaten.
    if (!read_number(c != '-', n)) return false;
    switch (n.kind) {
      case Number::Kind::Unsigned:
        found = "integer `" + std::to_string(n.unsigned_value) + "`";
        break;
      case Number::Kind::Negative:
        found = "integer `" + std::to_string(n.negative_value) + "`";
        break;
      case Number::Kind::Float:
        found = "floating point `" + float_text_plain(n.float_value) + "`";
        break;
    }
  } else if (c == '"') {
    eat();
    std::string text;
    if (!read_string(text)) return false;
    found = "string " + debug_quoted(text);
  } else if (c == '[') {
    found = "sequence";
  } else if (c == '{') {
    found = "map";
  } else {
    return fail_peek(EXPECTED_VALUE);
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return fail_data(std::move(message));
}

// The closing bracket is eaten by end_list after the level was given back, so lists side by side
// do not use up the depth.
bool Reader::read_list(Value* out) {
  if (!enter_level()) return false;
  eat();
  Value::array_t* items = nullptr;
  if (out) {
    *out = Value::array();
    items = &out->get_ref<Value::array_t&>();
  }
  bool first = true;
  for (;;) {
    int step = next_element(first);
    if (step < 0) return false;
    if (step == 0) break;
    Value* item = nullptr;
    // Adding an element can move the earlier ones, so the pointer is taken anew each time and is
    // used only until its element has been read.
    if (items) item = &items->emplace_back();
    if (!read_value_into(item)) return false;
  }
  leave_level();
  return end_list();
}

bool Reader::read_object(Value* out) {
  if (!enter_level()) return false;
  eat();
  Value::object_t* members = nullptr;
  if (out) {
    *out = Value::object();
    members = &out->get_ref<Value::object_t&>();
  }
  bool first = true;
  std::string key;
  for (;;) {
    int step = next_key(first, key);
    if (step < 0) return false;
    if (step == 0) break;
    if (!read_colon()) return false;
    // The value is read into a local first and enters the object only once it is complete.
    Value member;
    if (!read_value_into(members ? &member : nullptr)) return false;
    // A repeated key replaces the earlier value: {"a":1,"a":2} gives 2. The key is copied, since
    // next_key reuses the string.
    if (members) members->insert_or_assign(key, std::move(member));
  }
  leave_level();
  return end_object();
}

bool Reader::read_number_value(Value* out) {
  int c = peek();
  // read_value_into sends every byte it does not know here, so this is where a stray character is
  // reported as an expected value.
  if (c != '-' && !is_digit(c)) return fail_peek(EXPECTED_VALUE);
  if (c == '-') eat();
  Number n;
  if (!read_number(c != '-', n)) return false;
  if (!out) return true;
  switch (n.kind) {
    case Number::Kind::Unsigned:
      *out = n.unsigned_value;
      break;
    case Number::Kind::Negative:
      *out = n.negative_value;
      break;
    case Number::Kind::Float:
      *out = n.float_value;
      break;
  }
  return true;
}

// The value is stored before the remaining letters are checked, so after a failure `out` may hold
// a value the text does not spell.
bool Reader::read_keyword_value(std::string_view rest, Value kept, Value* out) {
  eat();
  if (out) *out = std::move(kept);
  return read_keyword(rest);
}

// The recursion through lists and objects is bounded by enter_level, which keeps deep input from
// exhausting the stack.
bool Reader::read_value_into(Value* out) {
  int c = skip_whitespace();
  switch (c) {
    case -1:
      return fail_peek(EOF_WHILE_PARSING_VALUE);
    case 'n':
      return read_keyword_value("ull", nullptr, out);
    case 't':
      return read_keyword_value("rue", true, out);
    case 'f':
      return read_keyword_value("alse", false, out);
    case '"':
      eat();
      if (!out) return read_string_into(nullptr);
      *out = Value::string_t();
      // The text is decoded straight into the string held by the Value, without a temporary.
      return read_string(out->get_ref<Value::string_t&>());
    case '[':
      return read_list(out);
    case '{':
      return read_object(out);
    default:
      return read_number_value(out);
  }
}

bool Reader::read_value(Value& out) { return read_value_into(&out); }

// Checks a value in full and keeps its text as written: from "  [1, 2] ," it copies "[1, 2]".
// Whitespace before the value is skipped, and inner whitespace stays.
bool Reader::read_raw(RawValue& out) {
  skip_whitespace();
  size_t start = index_;
  if (!read_value_into(nullptr)) return false;
  out.text.assign(text_.substr(start, index_ - start));
  return true;
}

Parsed read_json(std::string_view text) {
  Parsed parsed;
  Reader reader(text);
  // finish runs only after a good value and refuses anything but whitespace behind it, so "1 2" is
  // an error.
  if (!reader.read_value(parsed.value) || !reader.finish()) {
    // A failed read may have filled part of the value, which is dropped so that callers see null.
    parsed.value = nullptr;
    parsed.error = reader.error();
  }
  return parsed;
}

namespace {

// The text of the value at the cursor, which is read over (form only: the text was checked).
std::optional<std::string_view> skip_to_text(Reader& reader) {
  reader.skip_whitespace();
  // Taken after the whitespace, so the view begins at the value itself. It points into the
  // reader's text and lives only as long as that text does.
  size_t start = reader.position();
  if (!reader.skip_value()) return std::nullopt;
  return reader.text().substr(start, reader.position() - start);
}

}  // namespace

std::optional<std::string_view> find_member(std::string_view value, std::string_view key) {
  Reader reader(value);
  // The level is entered as read_object would do it, so nested members meet the same limit. It
  // need not be left, because the reader ends with this call.
  if (reader.skip_whitespace() != '{' || !reader.enter_level()) return std::nullopt;
  reader.eat();
  std::optional<std::string_view> found;
  bool first = true;
  std::string name;
  for (;;) {
    int step = reader.next_key(first, name);
    if (step < 0) return std::nullopt;
    if (step == 0) return found;
    if (!reader.read_colon()) return std::nullopt;
    std::optional<std::string_view> member = skip_to_text(reader);
    if (!member) return std::nullopt;
    if (name == key) found = member;  // a later duplicate wins, as in a dynamic value
  }
}

// Reads only as far as the end of the first element; what follows it is not checked. An empty list
// gives nothing.
std::optional<std::string_view> first_element(std::string_view value) {
  Reader reader(value);
  if (reader.skip_whitespace() != '[' || !reader.enter_level()) return std::nullopt;
  reader.eat();
  bool first = true;
  if (reader.next_element(first) != 1) return std::nullopt;
  return skip_to_text(reader);
}

}  // namespace json
