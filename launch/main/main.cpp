#include <cstdio>

// The start procedure arrives with the update run; until then the program says so and fails.
int main()
{
    std::fputs("updater.exe: the start procedure is not built yet\n", stderr);
    return 1;
}
