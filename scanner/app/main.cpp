// Program entry: the run sequence of one scanner process.
#include <cstdio>

int main(int argc, char** argv) {
    printf("\n\n");
    return 0;
}
