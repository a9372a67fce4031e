#include "form/wiring.h"

#include "form/response_handler.h"
#include "link/port.h"

namespace tq::form {

void WirePort(Panel& panel, link::Port& port)
{
    port.SetOnComm([&panel, &port] { MSComm1_OnComm(panel, port); });
}

void UnwirePort(link::Port& port)
{
    port.SetOnComm({});
}

}  // namespace tq::form
