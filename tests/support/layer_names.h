// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Tests and the measuring tools read like the code they drive, so they use the
// layers' names unqualified. Only test code includes this.
namespace tq::protocol {
}
namespace tq::link {
}
namespace tq::form {
}
namespace tq::test {
}

using namespace tq::protocol;
using namespace tq::link;
using namespace tq::form;
using namespace tq::test;
