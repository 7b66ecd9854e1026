/*
 * Lets host tests choose the payload kernel_payload() returns, without copying bytes.
 */
#pragma once
#include "decompressor/unpack_kernel_image.h"

void set_kernel_payload(const uint8_t* start, uint32_t length);
