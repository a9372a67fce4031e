// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/qt_printers.h"

void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace tq::link {

void PrintTo(ComEvent event, std::ostream* os)
{
    *os << "event " << static_cast<int>(event);
}

}  // namespace tq::link

namespace tq::test {

void PrintTo(const ShownMessage& message, std::ostream* os)
{
    *os << "{";
    ::PrintTo(message.text, os);
    *os << ", title ";
    ::PrintTo(message.title, os);
    *os << (message.icon == form::MsgIcon::Warning ? ", warning}" : "}");
}

}  // namespace tq::test
