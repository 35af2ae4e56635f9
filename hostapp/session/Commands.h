// The host application's operations on a component session, as front ends ask for them: who the
// module is, the dump, the menu tree, a method run, an edit, registration. Each takes its request,
// writes its result to `out` and reads a person's answers from `in`.
#pragma once

#include <iosfwd>
#include <string>

#include "hostapp/Errors.h"
#include "hostapp/Requests.h"

namespace kvx::hostapp {

void ShowInfo(const InfoRequest& request, std::ostream& out);
void MakeDump(const DumpRequest& request, std::ostream& out);
void ShowMenu(const MenuRequest& request, std::ostream& out);
// Stopped when the user aborted the method.
// With a script, the note on the device's loop current goes to `err`.
Outcome RunMethod(const RunRequest& request, std::ostream& out, std::ostream& err, std::istream& in);
// Failed when the device refused a changed value, Stopped when the user aborted a method.
Outcome EditVariable(const EditRequest& request, std::ostream& out, std::istream& in);
// Enters the component's classes and type library in the registry file (`on`) or removes them;
// Failed, with `notice` told why, when the component did not.
Outcome RegisterComponent(const std::string& component, bool on, std::ostream& out, const Notice& notice);

}  // namespace kvx::hostapp
