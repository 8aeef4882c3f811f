// The dispatcher: general usage, help topics, the documentation file, and dispatch to a command.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "cmdapp/command.h"
#include "sys/sys.h"

namespace cmdapp {

// The program's invocation name (the first word of the command line as typed) and its one-line text.
void SetProgram(std::string invocation, std::string shortText);
const std::string& Invocation();

// Parses the program-wide options of args (the words after the invocation name), then dispatches to the
// first record of commands whose name matches. Returns the process's exit code.
int Run(const std::vector<Command*>& commands, const std::vector<std::string>& args);

// The general usage text.
void printUsage(const std::vector<Command*>& commands, sys::Output& out);

// The text with its first character in title case (Unicode), the rest unchanged.
std::string capitalize(std::string_view s);

// The name of the file that "help documentation" writes.
inline constexpr const char* kDocumentationFile = "ranmor-doc.txt";

}  // namespace cmdapp
