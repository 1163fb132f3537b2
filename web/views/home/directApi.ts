// The calls the home view makes, in one object so tests can give fakes.
import { ApiClient, readMessages, type ChatMessage, type HistoryPage, type SocialOverview } from "../../net";
import type { ServerRecord } from "../../net";

export const DIRECT_PAGE_SIZE = 100;

export interface DirectPageQuery {
  before?: string | null;
  around?: string | null;
}

export interface HomeApi {
  socialOverview(): Promise<SocialOverview>;
  directPage(conversationId: string, query: DirectPageQuery, signal?: AbortSignal | null): Promise<HistoryPage<ChatMessage>>;
  markDirectRead(conversationId: string, messageId: string): Promise<{ unread_count: number }>;
  createConversation(userId: string): Promise<ServerRecord>;
}

export const homeApi: HomeApi = {
  socialOverview: () => ApiClient.socialOverview(),
  async directPage(conversationId, query, signal) {
    const answer = await ApiClient.directMessages(conversationId, query.before, query.around, signal);
    // A page of another conversation is not this one's history.
    const id = conversationId.toLowerCase();
    const messages = readMessages(answer, "conversation").filter((m) => m.conversation_id?.toLowerCase() === id);
    return { messages, received: answer.length };
  },
  markDirectRead: (conversationId, messageId) => ApiClient.markDirectRead(conversationId, messageId),
  createConversation: (userId) => ApiClient.createConversation(userId),
};
