// Host tests hand the driver a payload of their own.
#include "decompressor/payload_bounds_host.h"

static payload_span test_payload{nullptr, 0};

void set_kernel_payload(const uint8_t* start, uint32_t length) { test_payload = {start, length}; }

payload_span kernel_payload() { return test_payload; }
