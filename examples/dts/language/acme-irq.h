/* Interrupt numbers of the Acme SoC, shared with the kernel's sources. */
#define IRQ_UART0 5
#define IRQ_TYPE_LEVEL_HIGH 4
