// The port accessors that drivers import by name; both backends provide
// the platform calls underneath.
#include "vantor/hwio.h"

#include "platform/hw.h"

extern "C" {

unsigned int inb(unsigned int port)
{
    return platformInb(static_cast<uint16_t>(port));
}

unsigned int inw(unsigned int port)
{
    return platformInw(static_cast<uint16_t>(port));
}

unsigned int inl(unsigned int port)
{
    return platformInl(static_cast<uint16_t>(port));
}

void outb(unsigned int port, unsigned int value)
{
    platformOutb(static_cast<uint16_t>(port), static_cast<uint8_t>(value));
}

void outw(unsigned int port, unsigned int value)
{
    platformOutw(static_cast<uint16_t>(port), static_cast<uint16_t>(value));
}

void outl(unsigned int port, unsigned int value)
{
    platformOutl(static_cast<uint16_t>(port), value);
}

} // extern "C"
