@ The sample cartridge's game: it fills the screen with green stripes, eight rows each, and
@ stays there. Assembled at the cartridge's bus address, 0x08000000; make_sample pads it.
    .arm
    .section .text
    .global _start
_start:
    b       game_start          @ 0x00: the entry branch
    .fill   156, 1, 0           @ 0x04: logo, left empty: the image boots without a BIOS
    .ascii  "DURK SAMPLE\0"     @ 0xA0: title
    .ascii  "DURK"              @ 0xAC: game code
    .ascii  "00"                @ 0xB0: maker code
    .byte   0x96                @ 0xB2: fixed value
    .byte   0, 0                @ 0xB3: unit code, device type
    .fill   7, 1, 0             @ 0xB5: reserved
    .byte   0                   @ 0xBC: version
    .byte   0                   @ 0xBD: header checksum, set by make_sample
    .hword  0                   @ 0xBE: reserved

game_start:                     @ 0xC0
    mov     r0, #0x04000000     @ display control: mode 3 (15-bit bitmap), background 2 on
    ldr     r1, =0x0403
    strh    r1, [r0]
    mov     r2, #0x06000000     @ video memory: 240 x 160 pixels, two bytes each
    mov     r3, #0              @ row
game_row:
    tst     r3, #8
    ldreq   r1, =0x03E003E0     @ two pixels of bright green
    ldrne   r1, =0x01400140     @ two pixels of dark green
    mov     r4, #120            @ words in a row
game_pixels:
    str     r1, [r2], #4
    subs    r4, r4, #1
    bne     game_pixels
    add     r3, r3, #1
    cmp     r3, #160
    bne     game_row
game_done:
    b       game_done
    .ltorg
