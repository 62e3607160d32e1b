/* Exits 0; carries a four-number stamp in section .fileversion, kept though unreferenced. */
__attribute__((section(".fileversion"), used)) const unsigned short stamp[4] = {1, 0, 0, 66};
int main(void) { return 0; }
