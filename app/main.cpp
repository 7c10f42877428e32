#include "app/options.h"

int main(int argc, char** argv) { return isopow::app::RunIsopow(argc, argv); }
