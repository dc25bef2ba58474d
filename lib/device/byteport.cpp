/*
 * Defines the abstract device line's virtual destructor out of line.
 */
#include "device/byteport.h"

BytePort::~BytePort() = default;
