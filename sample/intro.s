@ The sample cartridge's intro: it draws a red and yellow checkerboard, shows it for sixty
@ frames (about one second) and hands over to the game's entry, as intros do. It uses only
@ PC-relative addresses, so it runs wherever make_sample places it; make_sample also stores
@ the game's entry address in its last word.
    .arm
    .section .text
    .global _start
_start:
    b       intro_start         @ an intro begins with a branch, like the cartridge itself
    .ascii  "DURK INTRO\0\0"

intro_start:
    mov     r0, #0x04000000     @ display control: mode 3 (15-bit bitmap), background 2 on
    ldr     r1, =0x0403
    strh    r1, [r0]
    mov     r2, #0x06000000     @ video memory: 240 x 160 pixels, two bytes each
    mov     r3, #0              @ row
intro_row:
    mov     r4, #0              @ column
intro_pixel:
    eor     r5, r3, r4
    tst     r5, #16             @ squares of 16 x 16 pixels
    ldreq   r1, =0x001F         @ red
    ldrne   r1, =0x03FF         @ yellow
    strh    r1, [r2], #2
    add     r4, r4, #1
    cmp     r4, #240
    bne     intro_pixel
    add     r3, r3, #1
    cmp     r3, #160
    bne     intro_row

    mov     r6, #60             @ frames to show it
    ldr     r7, =0x04000006     @ the scan line being drawn; 160 to 227 is vertical blank
intro_frame:
    ldrh    r1, [r7]
    cmp     r1, #160
    bne     intro_frame         @ wait for the vertical blank
intro_blank:
    ldrh    r1, [r7]
    cmp     r1, #160
    beq     intro_blank         @ and for its first line to end
    subs    r6, r6, #1
    bne     intro_frame
    ldr     pc, game_entry      @ hand over to the game
    .ltorg
game_entry:
    .word   0                   @ the game's entry address, set by make_sample
