// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include <QByteArray>

#include "link/port.h"

namespace tq::link {

// Undoes the marking a POSIX terminal puts into the received byte stream when
// PARMRK is set (and ISTRIP is not): a byte received with a parity or framing
// error arrives as FF 00 b, a break as FF 00 00, and a genuine FF as FF FF.
// The serial port turns the marks into port events (CommEvent) and keeps the
// data bytes; the decoder remembers an unfinished mark across chunks.
class LineMarkDecoder
{
public:
    // Appends the data bytes of `chunk` to *data and the line events it marks
    // (ComEvent::Break, ComEvent::RxParity when parity is checked, else
    // ComEvent::Frame) to *events, in order. The byte received with an error is
    // kept in the data.
    void Feed(const QByteArray& chunk, bool parityChecked, QByteArray* data,
              std::vector<ComEvent>* events)
    {
        for (const char c : chunk) {
            const auto b = static_cast<unsigned char>(c);
            switch (state_) {
                case State::kData:
                    if (b == 0xFF) {
                        state_ = State::kMark;
                    } else {
                        data->append(c);
                    }
                    break;
                case State::kMark:
                    if (b == 0xFF) {
                        data->append(c);
                        state_ = State::kData;
                    } else if (b == 0x00) {
                        state_ = State::kMarkZero;
                    } else {
                        // Not a mark the terminal makes: keep both bytes.
                        data->append(static_cast<char>(0xFF));
                        data->append(c);
                        state_ = State::kData;
                    }
                    break;
                case State::kMarkZero:
                    if (b == 0x00) {
                        events->push_back(ComEvent::Break);
                    } else {
                        events->push_back(parityChecked ? ComEvent::RxParity : ComEvent::Frame);
                        data->append(c);
                    }
                    state_ = State::kData;
                    break;
            }
        }
    }

    // Forgets an unfinished mark (the input was flushed or the port closed).
    void Reset()
    {
        state_ = State::kData;
    }

private:
    enum class State
    {
        kData,
        kMark,
        kMarkZero
    };
    State state_ = State::kData;
};

}  // namespace tq::link
