// The catalogue as a workbook (lib/xlsx.js, with exceljs), made off the page's thread.
//
//   workbook(columns, rows) -> the bytes of durk-catalogue.xlsx (transferred)
import { catalogueXlsx } from '../lib/xlsx.js';
import { answer, serve } from './bridge.js';

serve({
  async workbook(columns, rows) {
    const bytes = await catalogueXlsx(columns, rows);
    return answer(bytes, [bytes.buffer]);
  },
});
