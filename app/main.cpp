#include <cstdio>

int main()
{
    std::fputs("tq2296e: the operator window is not built yet\n", stderr);
    return 1;
}
