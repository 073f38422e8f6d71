/*
 * Turns bytes in a labelled encoding into UTF-8 text. decode_body takes the encoding from a
 * Content-Type charset, decode lets a leading byte order mark override it, and run_decoder pairs
 * the encoding with one stateful decoder struct. process_queue feeds that decoder one byte at a
 * time from a ByteQueue until it reports Finished. Each decoder writes code points into a
 * Utf8Output, turns every malformed sequence into U+FFFD, and may rewind the queue so that a byte
 * which ended a bad sequence is read again.
 */
#include "platform/text_decode.h"

#include <algorithm>
#include <array>

#include "platform/console.h"
#include "platform/encoding_tables.h"
#include "platform/mime_type.h"

namespace tavren::platform {
namespace {

namespace tables = encoding_tables;

// Each decoder below is the Standard's handler, written step by step: it is fed one
// byte (or the end of the queue) at a time, writes code points and errors to the
// output, and may hand bytes back to the queue to be read again.

constexpr int kEndOfQueue = -1;

// A read cursor that decoders can move back; bytes_ never changes, so restore only moves pos_ and
// checks the bytes it steps over.
class ByteQueue {
 public:
  explicit ByteQueue(std::string_view bytes) : bytes_(bytes) {}

  // The next byte, or kEndOfQueue (repeatedly) once all are read.
  int read() {
    if (pos_ == bytes_.size()) return kEndOfQueue;
    return static_cast<unsigned char>(bytes_[pos_++]);
  }

  // Puts `items` back in front of the queue. Every decoder restores only bytes it has
  // just read, in the order it read them, so this is a rewind; we check that it is.
  void restore(std::initializer_list<int> items) {
    // Restoring kEndOfQueue also fails the check below, since no byte reads back as -1.
    if (items.size() > pos_) fatal("text decoding: restored more bytes than were read");
    pos_ -= items.size();
    std::size_t at = pos_;
    for (int item : items) {
      if (static_cast<unsigned char>(bytes_[at++]) != item) {
        fatal("text decoding: restored a byte that was not the one read");
      }
    }
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Encodes each code point into one to four bytes by its size, e.g. U+00E9 becomes 0xC3 0xA9 (0xC0
// | 3, then 0x80 | 0x29).
class Utf8Output {
 public:
  // The input size is only a starting capacity; multi-byte output grows the string past it.
  explicit Utf8Output(std::size_t expected_size) { text_.reserve(expected_size); }

  void push(char32_t code_point) {
    if (code_point < 0x80) {
      text_ += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
      text_ += static_cast<char>(0xC0 | (code_point >> 6));
      text_ += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
      text_ += static_cast<char>(0xE0 | (code_point >> 12));
      text_ += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      text_ += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
      text_ += static_cast<char>(0xF0 | (code_point >> 18));
      text_ += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
      text_ += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      text_ += static_cast<char>(0x80 | (code_point & 0x3F));
    }
  }

  // The "replacement" error mode: every error becomes U+FFFD.
  void error() { push(0xFFFD); }

  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

enum class Step { Continue, Finished };

// A decoder with a pending sequence answers the first kEndOfQueue with an error and Continue, so
// the loop reads kEndOfQueue again and the decoder, now reset, returns Finished. The decoder is
// taken by value, so each run starts fresh.
template <class Decoder>
std::string process_queue(Decoder decoder, std::string_view bytes) {
  ByteQueue queue(bytes);
  Utf8Output out(bytes.size());
  while (decoder.handle(queue, queue.read(), out) != Step::Finished) {
  }
  return out.take();
}

bool is_ascii_byte(int byte) { return byte >= 0 && byte <= 0x7F; }
bool in_range(int byte, int low, int high) { return byte >= low && byte <= high; }

// "Index code point": 0 stands for null, and so does a pointer of -1.
template <class T, std::size_t N>
char32_t index_code_point(const T (&index)[N], std::uint32_t first, long pointer) {
  // Any negative pointer, -1 included, is below first and gives null, and the unsigned subtraction
  // runs only once pointer is at least first. With first 10 and N 5, pointer 14 reads index[4] and
  // 15 gives null.
  if (pointer < static_cast<long>(first) || static_cast<std::size_t>(pointer - first) >= N)
    return 0;
  return index[pointer - first];
}

// Pointers in the two rejected spans have no code point; pointer 7457 is answered before the table
// search.
char32_t gb18030_ranges_code_point(long pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer == 7457) return 0xE7C7;
  // The last range that starts at or before the pointer; the first starts at 0.
  const auto next = std::upper_bound(tables::kGb18030Ranges.begin(), tables::kGb18030Ranges.end(),
                                     pointer, [](long p, const tables::Gb18030Range& range) {
                                       return p < static_cast<long>(range.pointer);
                                     });
  // Stepping back never passes begin, because pointers here are never negative and the first range
  // starts at 0. The result is that range's code point plus the distance into it.
  const auto& range = *(next - 1);
  return static_cast<char32_t>(range.code_point + (pointer - range.pointer));
}

// Carries a partial code point between calls: bytes_needed counts continuation bytes after the
// lead, bytes_seen those already read, and the boundaries limit the next one.
struct Utf8Decoder {
  char32_t code_point = 0;
  int bytes_seen = 0;
  int bytes_needed = 0;
  int lower_boundary = 0x80;
  int upper_boundary = 0xBF;

  Step handle(ByteQueue& queue, int byte, Utf8Output& out) {
    if (byte == kEndOfQueue) {
      if (bytes_needed != 0) {
        bytes_needed = 0;
        out.error();
        return Step::Continue;
      }
      return Step::Finished;
    }
    // The lead's low bits start the code point. E2 82 AC gives 0x2, then 0x82, then (0x82 << 6) |
    // 0x2C = 0x20AC.
    if (bytes_needed == 0) {
      if (byte <= 0x7F) {
        out.push(static_cast<char32_t>(byte));
      } else if (in_range(byte, 0xC2, 0xDF)) {
        bytes_needed = 1;
        code_point = byte & 0x1F;
      } else if (in_range(byte, 0xE0, 0xEF)) {
        // These narrow only the first continuation byte: after E0 and F0 they reject overlong
        // forms, after ED they keep out surrogates, and after F4 they keep the result below
        // U+110000.
        if (byte == 0xE0) lower_boundary = 0xA0;
        if (byte == 0xED) upper_boundary = 0x9F;
        bytes_needed = 2;
        code_point = byte & 0xF;
      } else if (in_range(byte, 0xF0, 0xF4)) {
        if (byte == 0xF0) lower_boundary = 0x90;
        if (byte == 0xF4) upper_boundary = 0x8F;
        bytes_needed = 3;
        code_point = byte & 0x7;
      } else {
        // Bytes 80 to C1 and F5 to FF never start a sequence.
        out.error();
      }
      return Step::Continue;
    }
    // A bad continuation byte ends the sequence with one error and is put back to be read as a
    // possible lead, so C3 41 gives U+FFFD then 'A'.
    if (!in_range(byte, lower_boundary, upper_boundary)) {
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
      lower_boundary = 0x80;
      upper_boundary = 0xBF;
      queue.restore({byte});
      out.error();
      return Step::Continue;
    }
    lower_boundary = 0x80;
    upper_boundary = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    ++bytes_seen;
    if (bytes_seen != bytes_needed) return Step::Continue;
    out.push(code_point);
    code_point = 0;
    bytes_needed = 0;
    bytes_seen = 0;
    return Step::Continue;
  }
};

// Every single-byte encoding shares this decoder and differs only in the index for its upper half;
// a zero entry means the byte has no mapping.
struct SingleByteDecoder {
  const std::uint16_t* index;  // 128 entries, for bytes 0x80 to 0xFF

  Step handle(ByteQueue&, int byte, Utf8Output& out) {
    if (byte == kEndOfQueue) return Step::Finished;
    if (is_ascii_byte(byte)) {
      out.push(static_cast<char32_t>(byte));
    } else if (const char32_t code_point = index[byte - 0x80]; code_point != 0) {
      out.push(code_point);
    } else {
      out.error();
    }
    return Step::Continue;
  }
};

// Also the decoder of GBK.
struct Gb18030Decoder {
  // The bytes read so far of a two- or four-byte sequence; zero means not read yet, as none of
  // them is ever set to zero.
  int first = 0;
  int second = 0;
  int third = 0;

  Step handle(ByteQueue& queue, int byte, Utf8Output& out) {
    if (byte == kEndOfQueue) {
      if (first == 0 && second == 0 && third == 0) return Step::Finished;
      first = second = third = 0;
      out.error();
      return Step::Continue;
    }
    if (third != 0) {
      // Not a digit: the last three bytes go back to be reread, so only the first byte is lost, as
      // one error.
      if (!in_range(byte, 0x30, 0x39)) {
        queue.restore({second, third, byte});
        first = second = third = 0;
        out.error();
        return Step::Continue;
      }
      // Pointers count 12600 per first byte, 1260 per second and 10 per third, so 82 30 81 30
      // gives 12600.
      const char32_t code_point = gb18030_ranges_code_point((first - 0x81L) * (10 * 126 * 10) +
                                                            (second - 0x30L) * (10 * 126) +
                                                            (third - 0x81L) * 10 + byte - 0x30);
      first = second = third = 0;
      if (code_point == 0) {
        out.error();
      } else {
        out.push(code_point);
      }
      return Step::Continue;
    }
    // The digit must be followed by 81 to FE; otherwise the digit and this byte are reread and
    // only the first byte becomes the error.
    if (second != 0) {
      if (in_range(byte, 0x81, 0xFE)) {
        third = byte;
        return Step::Continue;
      }
      queue.restore({second, byte});
      first = second = 0;
      out.error();
      return Step::Continue;
    }
    if (first != 0) {
      if (in_range(byte, 0x30, 0x39)) {
        second = byte;
        return Step::Continue;
      }
      const int leading = first;
      first = 0;
      long pointer = -1;
      // Trail bytes skip 0x7F, so with lead 81, trail 7E gives pointer 62 and trail 80 gives 63.
      const int offset = byte < 0x7F ? 0x40 : 0x41;
      if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0x80, 0xFE)) {
        pointer = (leading - 0x81L) * 190 + (byte - offset);
      }
      const char32_t code_point =
          index_code_point(tables::kGb18030, tables::kGb18030First, pointer);
      if (code_point != 0) {
        out.push(code_point);
        return Step::Continue;
      }
      // An ASCII trail is put back so it still appears as itself after the error; any other bad
      // trail is consumed.
      if (is_ascii_byte(byte)) queue.restore({byte});
      out.error();
      return Step::Continue;
    }
    if (is_ascii_byte(byte)) {
      out.push(static_cast<char32_t>(byte));
    } else if (byte == 0x80) {
      out.push(0x20AC);
    } else if (in_range(byte, 0x81, 0xFE)) {
      first = byte;
    } else {
      out.error();
    }
    return Step::Continue;
  }
};

struct Big5Decoder {
  int leading = 0;

  Step handle(ByteQueue& queue, int byte, Utf8Output& out) {
    if (byte == kEndOfQueue) {
      if (leading == 0) return Step::Finished;
      leading = 0;
      out.error();
      return Step::Continue;
    }
    if (leading != 0) {
      const int lead = leading;
      leading = 0;
      long pointer = -1;
      // Trails run 40 to 7E then A1 to FE, 157 per lead, and offset 0x62 puts A1 right after 7E.
      // Lead 88, trail 62 gives 7 * 157 + 34 = 1133.
      const int offset = byte < 0x7F ? 0x40 : 0x62;
      if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0xA1, 0xFE)) {
        pointer = (lead - 0x81L) * 157 + (byte - offset);
      }
      // Four pointers stand for a letter with two combining marks, which no single
      // code point spells.
      switch (pointer) {
        case 1133:
          out.push(0x00CA);
          out.push(0x0304);
          return Step::Continue;
        case 1135:
          out.push(0x00CA);
          out.push(0x030C);
          return Step::Continue;
        case 1164:
          out.push(0x00EA);
          out.push(0x0304);
          return Step::Continue;
        case 1166:
          out.push(0x00EA);
          out.push(0x030C);
          return Step::Continue;
        default:
          break;
      }
      const char32_t code_point = index_code_point(tables::kBig5, tables::kBig5First, pointer);
      if (code_point != 0) {
        out.push(code_point);
        return Step::Continue;
      }
      if (is_ascii_byte(byte)) queue.restore({byte});
      out.error();
      return Step::Continue;
    }
    if (is_ascii_byte(byte)) {
      out.push(static_cast<char32_t>(byte));
    } else if (in_range(byte, 0x81, 0xFE)) {
      leading = byte;
    } else {
      out.error();
    }
    return Step::Continue;
  }
};

// jis0212 records a 0x8F prefix, so the next pair is looked up in kJis0212 instead of kJis0208;
// leading holds the pending prefix or lead byte.
struct EucJpDecoder {
  bool jis0212 = false;
  int leading = 0;

  Step handle(ByteQueue& queue, int byte, Utf8Output& out) {
    if (byte == kEndOfQueue) {
      if (leading == 0) return Step::Finished;
      leading = 0;
      out.error();
      return Step::Continue;
    }
    // 0x8E then A1 to DF is one half-width katakana: A1 maps to U+FF61 and each later byte to the
    // next code point.
    if (leading == 0x8E && in_range(byte, 0xA1, 0xDF)) {
      leading = 0;
      out.push(static_cast<char32_t>(0xFF61 - 0xA1 + byte));  // half-width katakana
      return Step::Continue;
    }
    if (leading == 0x8F && in_range(byte, 0xA1, 0xFE)) {
      jis0212 = true;
      leading = byte;
      return Step::Continue;
    }
    // Other pairs, including 8E or 8F followed by a byte outside their ranges, are looked up only
    // when both bytes lie in A1 to FE; the flag clears whatever the outcome.
    if (leading != 0) {
      const int lead = leading;
      leading = 0;
      char32_t code_point = 0;
      if (in_range(lead, 0xA1, 0xFE) && in_range(byte, 0xA1, 0xFE)) {
        const long pointer = (lead - 0xA1L) * 94 + byte - 0xA1;
        code_point = jis0212 ? index_code_point(tables::kJis0212, tables::kJis0212First, pointer)
                             : index_code_point(tables::kJis0208, tables::kJis0208First, pointer);
      }
      jis0212 = false;
      if (code_point != 0) {
        out.push(code_point);
        return Step::Continue;
      }
      if (is_ascii_byte(byte)) queue.restore({byte});
      out.error();
      return Step::Continue;
    }
    if (is_ascii_byte(byte)) {
      out.push(static_cast<char32_t>(byte));
    } else if (byte == 0x8E || byte == 0x8F || in_range(byte, 0xA1, 0xFE)) {
      leading = byte;
    } else {
      out.error();
    }
    return Step::Continue;
  }
};

// state says where the next byte goes; output_state is the mode the last valid escape chose, to
// which a broken escape returns.
struct Iso2022JpDecoder {
  enum class State { Ascii, Roman, Katakana, LeadingByte, TrailingByte, EscapeStart, Escape };

  State state = State::Ascii;
  State output_state = State::Ascii;
  int leading = 0;
  bool output = false;  // set right after an escape sequence; two in a row are an error

  Step handle(ByteQueue& queue, int byte, Utf8Output& out) {
    switch (state) {
      case State::Ascii:
      case State::Roman:
      case State::Katakana:
      case State::LeadingByte:
        return handle_text(byte, out);
      case State::TrailingByte:
        return handle_trailing_byte(byte, out);
      case State::EscapeStart:
        return handle_escape_start(queue, byte, out);
      case State::Escape:
        return handle_escape(queue, byte, out);
    }
    return Step::Finished;
  }

  // The four states that read text; each switches to escape start on 0x1B.
  Step handle_text(int byte, Utf8Output& out) {
    // ESC is tested before the end of input, so every text mode, LeadingByte included, ends at
    // kEndOfQueue without an error.
    if (byte == 0x1B) {
      state = State::EscapeStart;
      return Step::Continue;
    }
    if (byte == kEndOfQueue) return Step::Finished;
    // Any text byte clears the flag, so escape, text, escape is not an error.
    output = false;
    switch (state) {
      case State::Ascii:
        if (byte <= 0x7F && byte != 0x0E && byte != 0x0F) {
          out.push(static_cast<char32_t>(byte));
          return Step::Continue;
        }
        break;
      case State::Roman:
        if (byte == 0x5C) {
          out.push(0x00A5);
          return Step::Continue;
        }
        if (byte == 0x7E) {
          out.push(0x203E);
          return Step::Continue;
        }
        if (byte <= 0x7F && byte != 0x0E && byte != 0x0F) {
          out.push(static_cast<char32_t>(byte));
          return Step::Continue;
        }
        break;
      case State::Katakana:
        if (in_range(byte, 0x21, 0x5F)) {
          out.push(static_cast<char32_t>(0xFF61 - 0x21 + byte));
          return Step::Continue;
        }
        break;
      case State::LeadingByte:
        if (in_range(byte, 0x21, 0x7E)) {
          leading = byte;
          state = State::TrailingByte;
          return Step::Continue;
        }
        break;
      default:
        break;
    }
    out.error();
    return Step::Continue;
  }

  // The mode returns to LeadingByte whatever happens; an ESC mid-pair drops the lead with one
  // error and still starts the escape.
  Step handle_trailing_byte(int byte, Utf8Output& out) {
    if (byte == 0x1B) {
      state = State::EscapeStart;
      out.error();
      return Step::Continue;
    }
    state = State::LeadingByte;
    if (in_range(byte, 0x21, 0x7E)) {
      // Same 94-per-row layout as EUC-JP with bytes 21 to 7E: lead 30, trail 21 gives (0x30 -
      // 0x21) * 94 = 1410.
      const long pointer = (leading - 0x21L) * 94 + byte - 0x21;
      const char32_t code_point =
          index_code_point(tables::kJis0208, tables::kJis0208First, pointer);
      if (code_point != 0) {
        out.push(code_point);
        return Step::Continue;
      }
    }
    // An unmapped pair, a byte outside 0x21 to 0x7E (which is dropped), or the end.
    out.error();
    return Step::Continue;
  }

  Step handle_escape_start(ByteQueue& queue, int byte, Utf8Output& out) {
    if (byte == 0x24 || byte == 0x28) {  // '$' or '('
      leading = byte;
      state = State::Escape;
      return Step::Continue;
    }
    // The byte after ESC is reread in output_state, except kEndOfQueue, which restore would
    // reject; the ESC itself becomes the error.
    if (byte != kEndOfQueue) queue.restore({byte});
    output = false;
    state = output_state;
    out.error();
    return Step::Continue;
  }

  Step handle_escape(ByteQueue& queue, int byte, Utf8Output& out) {
    const int lead = leading;
    leading = 0;
    std::optional<State> next;
    if (lead == 0x28 && byte == 0x42) next = State::Ascii;     // ESC ( B
    if (lead == 0x28 && byte == 0x4A) next = State::Roman;     // ESC ( J
    if (lead == 0x28 && byte == 0x49) next = State::Katakana;  // ESC ( I
    if (lead == 0x24 && (byte == 0x40 || byte == 0x42)) {      // ESC $ @, ESC $ B
      next = State::LeadingByte;
    }
    // If the previous event was also a switch, that switch produced no text and counts as an
    // error.
    if (next) {
      state = output_state = *next;
      const bool previous_output = output;
      output = true;
      if (previous_output) out.error();
      return Step::Continue;
    }
    // The bytes after ESC go back in read order, only the lead at the end of input, to be read in
    // output_state.
    if (byte == kEndOfQueue) {
      queue.restore({lead});
    } else {
      queue.restore({lead, byte});
    }
    output = false;
    state = output_state;
    out.error();
    return Step::Continue;
  }
};

struct ShiftJisDecoder {
  int leading = 0;

  Step handle(ByteQueue& queue, int byte, Utf8Output& out) {
    if (byte == kEndOfQueue) {
      if (leading == 0) return Step::Finished;
      leading = 0;
      out.error();
      return Step::Continue;
    }
    if (leading != 0) {
      const int lead = leading;
      leading = 0;
      long pointer = -1;
      const int offset = byte < 0x7F ? 0x40 : 0x41;
      // Subtracting 0x81 or 0xC1 makes leads E0 to FC follow 81 to 9F with no gap; trails skip
      // 0x7F, 188 per lead.
      const int leading_offset = lead < 0xA0 ? 0x81 : 0xC1;
      if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0x80, 0xFC)) {
        pointer = (lead - leading_offset) * 188L + byte - offset;
      }
      // Windows' end-user-defined characters go to the Private Use Area.
      if (pointer >= 8836 && pointer <= 10715) {
        out.push(static_cast<char32_t>(0xE000 - 8836 + pointer));
        return Step::Continue;
      }
      const char32_t code_point =
          index_code_point(tables::kJis0208, tables::kJis0208First, pointer);
      if (code_point != 0) {
        out.push(code_point);
        return Step::Continue;
      }
      if (is_ascii_byte(byte)) queue.restore({byte});
      out.error();
      return Step::Continue;
    }
    if (is_ascii_byte(byte) || byte == 0x80) {
      out.push(static_cast<char32_t>(byte));
    } else if (in_range(byte, 0xA1, 0xDF)) {
      out.push(static_cast<char32_t>(0xFF61 - 0xA1 + byte));  // half-width katakana
    } else if (in_range(byte, 0x81, 0x9F) || in_range(byte, 0xE0, 0xFC)) {
      leading = byte;
    } else {
      out.error();
    }
    return Step::Continue;
  }
};

struct EucKrDecoder {
  int leading = 0;

  Step handle(ByteQueue& queue, int byte, Utf8Output& out) {
    if (byte == kEndOfQueue) {
      if (leading == 0) return Step::Finished;
      leading = 0;
      out.error();
      return Step::Continue;
    }
    if (leading != 0) {
      const int lead = leading;
      leading = 0;
      long pointer = -1;
      // Lead 81, trail 41 is pointer 0; a trail below 41 leaves pointer -1 and so an error.
      if (in_range(byte, 0x41, 0xFE)) pointer = (lead - 0x81L) * 190 + (byte - 0x41);
      const char32_t code_point = index_code_point(tables::kEucKr, tables::kEucKrFirst, pointer);
      if (code_point != 0) {
        out.push(code_point);
        return Step::Continue;
      }
      if (is_ascii_byte(byte)) queue.restore({byte});
      out.error();
      return Step::Continue;
    }
    if (is_ascii_byte(byte)) {
      out.push(static_cast<char32_t>(byte));
    } else if (in_range(byte, 0x81, 0xFE)) {
      leading = byte;
    } else {
      out.error();
    }
    return Step::Continue;
  }
};

// Guards against content sniffed as one encoding by a server and another by us: any
// input at all decodes to a single U+FFFD.
struct ReplacementDecoder {
  // After the single error the next byte ends the run, so the rest of the input is ignored and
  // empty input gives empty output.
  bool error_returned = false;

  Step handle(ByteQueue&, int byte, Utf8Output& out) {
    if (byte == kEndOfQueue) return Step::Finished;
    if (!error_returned) {
      error_returned = true;
      out.error();
      return Step::Continue;
    }
    return Step::Finished;
  }
};

struct Utf16Decoder {
  bool big_endian = false;
  int leading_byte = -1;           // -1: none
  char32_t leading_surrogate = 0;  // 0: none

  Step handle(ByteQueue& queue, int byte, Utf8Output& out) {
    if (byte == kEndOfQueue) {
      if (leading_byte == -1 && leading_surrogate == 0) return Step::Finished;
      leading_byte = -1;
      leading_surrogate = 0;
      out.error();
      return Step::Continue;
    }
    if (leading_byte == -1) {
      leading_byte = byte;
      return Step::Continue;
    }
    // Bytes 41 00 make U+0041 in little-endian order and U+4100 in big-endian.
    const char32_t code_unit = big_endian ? static_cast<char32_t>((leading_byte << 8) + byte)
                                          : static_cast<char32_t>((byte << 8) + leading_byte);
    leading_byte = -1;
    const auto is_trailing = [](char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
    if (leading_surrogate != 0) {
      const char32_t lead = leading_surrogate;
      leading_surrogate = 0;
      // D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      if (is_trailing(code_unit)) {
        out.push(0x10000 + ((lead - 0xD800) << 10) + (code_unit - 0xDC00));
        return Step::Continue;
      }
      // The unit's bytes go back in the order they were read, so it is decoded afresh after one
      // error for the lone lead.
      const int byte1 = static_cast<int>(code_unit >> 8);
      const int byte2 = static_cast<int>(code_unit & 0xFF);
      if (big_endian) {
        queue.restore({byte1, byte2});
      } else {
        queue.restore({byte2, byte1});
      }
      out.error();
      return Step::Continue;
    }
    if (code_unit >= 0xD800 && code_unit <= 0xDBFF) {
      leading_surrogate = code_unit;
      return Step::Continue;
    }
    if (is_trailing(code_unit)) {
      out.error();
      return Step::Continue;
    }
    out.push(code_unit);
    return Step::Continue;
  }
};

struct XUserDefinedDecoder {
  Step handle(ByteQueue&, int byte, Utf8Output& out) {
    if (byte == kEndOfQueue) return Step::Finished;
    // Bytes 80 to FF map one-to-one onto U+F780 to U+F7FF.
    out.push(is_ascii_byte(byte) ? static_cast<char32_t>(byte)
                                 : static_cast<char32_t>(0xF780 + byte - 0x80));
    return Step::Continue;
  }
};

bool is_ascii_whitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

std::string_view encoding_name(Encoding encoding) {
  // The table must list names in the enum's order.
  return tables::kNames[static_cast<std::size_t>(encoding)];
}

// Trims ASCII whitespace, lower-cases ASCII letters only, then binary-searches kLabels, which must
// stay sorted by label; unknown labels give none.
std::optional<Encoding> get_encoding(std::string_view label) {
  while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
  // Checked before the copy, this keeps writes inside buffer.
  if (label.size() > tables::kLongestLabel) return std::nullopt;

  std::array<char, tables::kLongestLabel> buffer{};
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    buffer[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view lower(buffer.data(), label.size());
  const auto it = std::lower_bound(
      tables::kLabels.begin(), tables::kLabels.end(), lower,
      [](const tables::Label& entry, std::string_view key) { return entry.label < key; });
  if (it == tables::kLabels.end() || it->label != lower) return std::nullopt;
  return it->encoding;
}

std::string run_decoder(Encoding encoding, std::string_view bytes) {
  // The unsigned subtraction wraps for encodings before kFirstSingleByte, so one comparison
  // rejects both sides of the single-byte block.
  const auto single_byte =
      static_cast<std::size_t>(encoding) - static_cast<std::size_t>(tables::kFirstSingleByte);
  if (single_byte < tables::kSingleByteCount) {
    return process_queue(SingleByteDecoder{tables::kSingleByte[single_byte]}, bytes);
  }
  switch (encoding) {
    case Encoding::Utf8:
      return process_queue(Utf8Decoder{}, bytes);
    case Encoding::Gbk:
    case Encoding::Gb18030:
      return process_queue(Gb18030Decoder{}, bytes);
    case Encoding::Big5:
      return process_queue(Big5Decoder{}, bytes);
    case Encoding::EucJp:
      return process_queue(EucJpDecoder{}, bytes);
    case Encoding::Iso2022Jp:
      return process_queue(Iso2022JpDecoder{}, bytes);
    case Encoding::ShiftJis:
      return process_queue(ShiftJisDecoder{}, bytes);
    case Encoding::EucKr:
      return process_queue(EucKrDecoder{}, bytes);
    case Encoding::Replacement:
      return process_queue(ReplacementDecoder{}, bytes);
    case Encoding::Utf16Be:
      return process_queue(Utf16Decoder{.big_endian = true}, bytes);
    case Encoding::Utf16Le:
      return process_queue(Utf16Decoder{.big_endian = false}, bytes);
    case Encoding::XUserDefined:
      return process_queue(XUserDefinedDecoder{}, bytes);
    default:
      break;
  }
  fatal("text decoding: an encoding without a decoder");
}

// A leading UTF-8 or UTF-16 byte order mark overrides fallback and is stripped before decoding.
std::string decode(std::string_view bytes, Encoding fallback) {
  Encoding encoding = fallback;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    encoding = Encoding::Utf8;
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding = Encoding::Utf16Be;
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFF\xFE")) {
    encoding = Encoding::Utf16Le;
    bytes.remove_prefix(2);
  }
  return run_decoder(encoding, bytes);
}

// A missing or unparsable Content-Type, no charset, or an unknown label all give UTF-8, which a
// byte order mark can still override.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
  Encoding encoding = Encoding::Utf8;
  if (content_type) {
    if (const auto mime = parse_mime_type(*content_type)) {
      if (const auto charset = mime->parameter("charset")) {
        encoding = get_encoding(*charset).value_or(Encoding::Utf8);
      }
    }
  }
  return decode(bytes, encoding);
}

}  // namespace tavren::platform
