#include "app/options.h"
#include "app/searches.h"

int main(int argc, char** argv) {
    isopow::app::RegisterSearches();
    return isopow::app::RunIsopow(argc, argv);
}
