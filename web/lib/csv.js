// A CSV cell that a spreadsheet program would run as a formula (=, + or - and @ begin one, and a
// leading tab or carriage return can hide one) gets a leading ', which the program shows as
// text instead. Scripts that read the CSV see the ' and can drop it.
//
//   guardCsvCell(text) -> text, or "'" + text
export function guardCsvCell(text) {
  return /^[=+\-@\t\r]/.test(text) ? "'" + text : text;
}
