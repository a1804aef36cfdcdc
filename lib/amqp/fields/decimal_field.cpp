/*
 * Decodes, encodes and converts a decimal: the places octet comes first, then the 32-bit unscaled
 * number.
 */
#include "amqp/fields/decimal_field.h"

#include <cmath>

#include "amqp/fields/in_buffer.h"
#include "amqp/fields/out_buffer.h"

namespace AMQP {

DecimalField::DecimalField(InBuffer &buffer) : _places(0), _number(0)
{
    // If the number is cut off, the places octet is given back too.
    rewindOnFailure(buffer, [&] {
        _places = buffer.nextUint8();
        _number = buffer.nextUint32();
    });
}

void DecimalField::fill(OutBuffer &buffer) const
{
    buffer.add(_places);
    buffer.add(_number);
}

// 12345 with 2 places gives 123.45.
DecimalField::operator double() const { return _number / std::pow(10.0, _places); }

void DecimalField::output(std::ostream &stream) const { stream << "decimal(" << static_cast<double>(*this) << ")"; }

}
