// ddhost: the reference host's command-line tool.
#include "ddhost/Cli.h"

int main(int argc, char** argv) { return kvx::ddhost::Main(argc, argv); }
