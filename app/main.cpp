/*
 * Registers the searches and the network handlers before RunIsopow takes control.
 */
#include "app/network.h"
#include "app/options.h"
#include "app/searches.h"

int main(int argc, char** argv) {
    isopow::app::RegisterSearches();
    isopow::app::RegisterNetwork();
    return isopow::app::RunIsopow(argc, argv);
}
