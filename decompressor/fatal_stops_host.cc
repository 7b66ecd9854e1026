// Host stand-ins for the sink and the stop: the sink records what the image would show and
// the stop throws, so tests can watch a fatal stop happen.
#include "decompressor/fatal_stops_host.h"

std::string& emitted_text() {
  static std::string text;
  return text;
}

extern "C" {
void emit_char(char c) { emitted_text().push_back(c); }
void stop_forever() { throw halted{}; }
}
