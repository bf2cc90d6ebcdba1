// country: the country code of each address given, from a geodex database.
//
//   country DATABASE ADDRESS...            prints "ADDRESS<TAB>CODE" for each address, through
//                                          geodex::Database (IPv4 and IPv6)
//   country --tgeodex DATABASE ADDRESS...  the same through geodex::TGeodex (IPv4)
//
// A program that uses the installed library, built by CMake (CMakeLists.txt beside this file)
// or by pkg-config alone:
//   c++ -std=c++20 main.cpp $(pkg-config --cflags --libs geodex) -o country
#include <geodex/Database.h>
#include <geodex/Geodex.h>

#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
  const bool tgeodex = argc > 1 && std::string_view(argv[1]) == "--tgeodex";
  const int first = tgeodex ? 2 : 1;
  if (argc < first + 2) {
    std::cerr << "usage: country [--tgeodex] DATABASE ADDRESS...\n";
    return 1;
  }
  try {
    if (tgeodex) {
      const auto reader = geodex::TGeodex::Create(argv[first]);  // the file held until preloaded
      reader->Preload();
      for (int i = first + 1; i < argc; ++i) {
        std::cout << argv[i] << '\t' << reader->Lookup(argv[i]).View() << '\n';
      }
    } else {
      const auto database = geodex::Database::Open(argv[first]);  // read whole and checked
      for (int i = first + 1; i < argc; ++i) {
        std::cout << argv[i] << '\t' << database->Lookup(argv[i]).View() << '\n';
      }
    }
  } catch (const geodex::Exception& error) {
    std::cerr << "country: " << error.ClassName() << ": " << error.Message() << '\n';
    return 2;
  }
  return std::cout.flush() ? 0 : 2;
}
