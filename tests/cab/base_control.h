// base_control.h - the control file that the cabinet tests and the hostile
// inputs start from: app "Zentrova" by QUORM, %CE1%\Zentrova (dir 1) and
// %CE2% (dir 2), no files yet.
#pragma once

#include "sim/cab/control.h"

namespace cabtest {

inline cab::Control BaseControl()
{
    cab::Control c;
    c.architecture = 386;
    c.appName = "Zentrova";
    c.provider = "QUORM";
    c.strings = {{1, "%CE1%"}, {2, "Zentrova"}, {3, "%CE2%"}};
    c.dirs = {{1, {1, 2}}, {2, {3}}};
    return c;
}

}  // namespace cabtest
