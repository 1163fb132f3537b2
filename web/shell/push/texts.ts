// What the user reads about background notifications. Failures inside the flow
// carry short English messages; only these texts reach the screen.

// Notices of the store.
export const CHECKING = "Проверяем поддержку фоновых уведомлений…";
export const TURNED_OFF = "Фоновые уведомления выключены.";
export const CONSENT_ON = "Согласие на фоновые уведомления включено.";
export const UNAVAILABLE_HERE = "Фоновые уведомления недоступны на этом компьютере.";
export const CLEANUP_FAILED = "Не удалось завершить очистку фоновых уведомлений. Откройте приложение и повторите отключение.";
export const RECEIVER_MISSING = "Фоновый получатель недоступен в этой версии приложения.";
export const SERVER_NOT_CONFIGURED = "Фоновые уведомления на сервере ещё не настроены.";
export const DESKTOP_FIRST = "Сначала включите «Системные уведомления» выше.";
export const CONNECTED = "Фоновый получатель подключён. Содержимое переписки в push не передаётся.";
export const REFRESH_FAILED = "Не удалось обновить фоновые уведомления. Проверьте сеть и повторите обновление.";
export const BAD_STATE = "Фоновый получатель вернул некорректное состояние. Обновите приложение.";
export const OPEN_FAILED = "Не удалось открыть уведомление. Проверьте сеть и доступ к чату.";
export const CHANGE_FAILED = "Не удалось завершить изменение фоновых уведомлений. Проверьте сеть и повторите действие.";

// The settings section.
export const SECTION_LABEL = "Фоновые уведомления компьютера";
export const HEADING = "Сообщения и звонки при закрытом окне";
export const WAIT = "Подождите…";
export const RESUME = "Возобновить фоновые уведомления";
export const TURN_OFF = "Выключить фоновые уведомления";
export const TURN_ON = "Включить фоновые уведомления";
export const RECONNECT = "Обновить подключение";
export const DESKTOP_FIRST_HINT = "Сначала включите «Системные уведомления» выше, затем отдельно разрешите фоновый получатель.";
export const EXPLANATION = "После выхода из чата отдельный процесс продолжит принимать уведомления до перезагрузки. Чтобы остановить его, выключите эту настройку или выберите «Выйти и остановить уведомления» в трее. После перезагрузки откройте чат. Проверьте, что система разрешает уведомления.";
