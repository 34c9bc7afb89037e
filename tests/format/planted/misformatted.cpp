// A line clang-format would change: the format check must fail on this file.
int planted( int a,int b ){ return a+b; }
