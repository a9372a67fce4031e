// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

// Takes a fuzz input apart into the values a target needs. Reading past the
// end gives zeros and empty runs, so every input, however short, is usable.
class ByteReader
{
public:
    ByteReader(const std::uint8_t* data, std::size_t size);

    bool AtEnd() const;
    std::uint8_t Byte();
    std::int16_t Int16();
    // Up to n bytes, fewer at the end.
    QByteArray Bytes(std::size_t n);
    // A field text: mostly one of the texts operators and noisy lines produce,
    // otherwise up to 31 raw bytes read as UTF-8.
    QString FieldText();
    QByteArray Rest();

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};
