// Host test view of the fatal stops: what went to the sink, and the stop as an exception.
#pragma once
#include <string>

#include "decompressor/fatal_stops.h"

struct halted {};
std::string& emitted_text();
