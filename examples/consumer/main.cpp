// country: the country code of each address given, from a geodex database.
//
//   country DATABASE ADDRESS...     prints "ADDRESS<TAB>CODE" for each address
//
// A program that uses the installed library, built by CMake (CMakeLists.txt beside this file)
// or by pkg-config alone:
//   c++ -std=c++20 main.cpp $(pkg-config --cflags --libs geodex) -o country
#include <iostream>

#include "geodex/Database.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: country DATABASE ADDRESS...\n";
    return 1;
  }
  try {
    const auto database = geodex::Database::Open(argv[1]);  // read whole and checked
    for (int i = 2; i < argc; ++i) {
      std::cout << argv[i] << '\t' << database->Lookup(argv[i]).View() << '\n';
    }
  } catch (const geodex::Exception& error) {
    std::cerr << "country: " << error.ClassName() << ": " << error.Message() << '\n';
    return 2;
  }
  return std::cout.flush() ? 0 : 2;
}
