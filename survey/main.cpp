// survey: the collector's entry point.
int main() { return 0; }
