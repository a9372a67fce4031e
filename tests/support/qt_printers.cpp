#include "tests/support/qt_printers.h"

void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

void PrintTo(const ShownMessage& message, std::ostream* os)
{
    *os << "{";
    PrintTo(message.text, os);
    *os << ", title ";
    PrintTo(message.title, os);
    *os << (message.icon == MsgIcon::Warning ? ", warning}" : "}");
}
